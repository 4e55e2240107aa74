/*
 * Builds a form body by appending to one string. Each part opens with the boundary and ends with
 * CRLF, so parts follow one another in call order. The closing delimiter goes in after the last
 * part.
 */
#include "Transcription/MultipartForm.h"

#include "Core/Uuid.h"

#include <utility>

namespace murmelode {

MultipartForm::MultipartForm() : boundary("Murmelode-" + Uuid::generate().string()) {}

MultipartForm::MultipartForm(std::string boundary) : boundary(std::move(boundary)) {}

void MultipartForm::add(std::string_view name, std::string_view value) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
}

void MultipartForm::addFile(std::string_view fileName, std::string_view bytes, std::string_view contentType) {
    // Grows the buffer once before the copy. The fixed text takes 82 bytes, so 128 leaves 46 for
    // the content type.
    body.reserve(body.size() + bytes.size() + boundary.size() + fileName.size() + 128);
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
    body += fileName;
    body += "\"\r\nContent-Type: ";
    body += contentType;
    body += "\r\n\r\n";
    body += bytes;
    body += "\r\n";
}

void MultipartForm::close() {
    body += "--";
    body += boundary;
    body += "--\r\n";
}

std::string MultipartForm::contentType() const { return "multipart/form-data; boundary=" + boundary; }

}  // namespace murmelode
