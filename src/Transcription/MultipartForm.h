#pragma once

#include <string>
#include <string_view>

namespace murmelode {

// A "multipart/form-data" body built in memory. Names, values and the file name go
// in exactly as given: nothing is escaped.
struct MultipartForm {
    // The part delimiter without its leading hyphens: "Murmelode-" + an upper-case UUID.
    std::string boundary;
    // The bytes built so far.
    std::string body;

    // A fresh boundary and an empty body.
    MultipartForm();
    explicit MultipartForm(std::string boundary);

    // Appends one text part.
    void add(std::string_view name, std::string_view value);
    // Appends the file part "file" with the given file name, content type and bytes.
    void addFile(std::string_view fileName, std::string_view bytes, std::string_view contentType = "audio/mp4");
    // Appends the closing delimiter.
    void close();

    // The value of the request's "Content-Type" header.
    std::string contentType() const;
};

}  // namespace murmelode
