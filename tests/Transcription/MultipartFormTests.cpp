/*
 * Builds multipart bodies in memory and checks them against exact bytes, then posts one through
 * the HTTP client to a scripted server and checks that it arrives unchanged. A form is filled by
 * add and addFile and ended by close, which writes the closing delimiter, so body is complete only
 * after that call. A fixed boundary makes whole bodies comparable as text, while the tests of
 * generated boundaries check shape and length instead.
 */
#include "Transcription/Http.h"
#include "Transcription/MultipartForm.h"

#include "support/ProviderServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace murmelode {
namespace {

using test::ProviderServer;
using test::ScriptedResponse;

const std::string fixedBoundary = "Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(MultipartForm, BuildsTheBodyByteForByte) {
    MultipartForm form(fixedBoundary);
    form.add("model_id", "scribe");
    form.add("note", "say \"hi\"\r\nthen\\go");
    form.add("empty", "");
    // The explicit length matters: the data starts with a zero byte, so building the string from
    // the bare literal would give an empty one.
    form.addFile("speech.m4a", std::string("\x00\x01\r\n\xff", 5));
    form.close();

    // Each value is followed by its own line break before the next delimiter. The empty field
    // therefore shows two line breaks in a row after its header: one ends the header block, the
    // other ends the zero-length value.
    const std::string expected = std::string() +
                                 "--Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                                 "Content-Disposition: form-data; name=\"model_id\"\r\n"
                                 "\r\n"
                                 "scribe\r\n"
                                 "--Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                                 "Content-Disposition: form-data; name=\"note\"\r\n"
                                 "\r\n"
                                 "say \"hi\"\r\nthen\\go\r\n"
                                 "--Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                                 "Content-Disposition: form-data; name=\"empty\"\r\n"
                                 "\r\n"
                                 "\r\n"
                                 "--Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"speech.m4a\"\r\n"
                                 "Content-Type: audio/mp4\r\n"
                                 "\r\n" +
                                 std::string("\x00\x01\r\n\xff", 5) +
                                 "\r\n"
                                 "--Murmelode-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0--\r\n";
    EXPECT_EQ(form.body, expected);
    EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=" + fixedBoundary);
}

TEST(MultipartForm, NamesAndFileNamesAreNotEscaped) {
    MultipartForm form(fixedBoundary);
    form.add("a\"b", "v");
    form.addFile("we\"ird\r\nname.m4a", "");
    EXPECT_THAT(form.body, ::testing::HasSubstr("name=\"a\"b\"\r\n"));
    EXPECT_THAT(form.body, ::testing::HasSubstr("filename=\"we\"ird\r\nname.m4a\"\r\n"));
}

TEST(MultipartForm, EachFormHasAFreshUpperCaseBoundary) {
    MultipartForm first;
    MultipartForm second;
    const std::regex shape("Murmelode-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first.boundary, shape)) << first.boundary;
    // The prefix with its hyphen is 10 characters and the grouped hex digits with four hyphens are
    // 36, which makes 46.
    EXPECT_EQ(first.boundary.size(), 46u);
    EXPECT_NE(first.boundary, second.boundary);
    // Nothing is written until the first part is added, so a body starts directly with a
    // delimiter.
    EXPECT_TRUE(first.body.empty());

    first.add("x", "y");
    first.close();
    auto firstLine = first.body.substr(0, first.body.find("\r\n") + 2);
    // Two hyphens, 46 boundary characters and the line break make 50.
    EXPECT_EQ(firstLine.size(), 50u);
    // Searching from the end is needed because the same text also opens the first part.
    auto closing = first.body.substr(first.body.rfind("--" + first.boundary));
    EXPECT_EQ(closing, "--" + first.boundary + "--\r\n");
    // The closing line has two more hyphens than an opening one: 2 + 46 + 2 + 2 = 52.
    EXPECT_EQ(closing.size(), 52u);
}

// Splits a received body at the delimiter lines the way a provider would.
std::vector<std::string> splitParts(const std::string& body, const std::string& boundary) {
    const std::string delimiter = "--" + boundary + "\r\n";
    const std::string closing = "--" + boundary + "--\r\n";
    std::vector<std::string> parts;
    // The closing line must be the very last thing in the body, with nothing after it.
    EXPECT_EQ(body.rfind(closing), body.size() - closing.size());
    std::size_t at = 0;
    // The closing line has hyphens where this delimiter has a line break, so the comparison fails
    // there and ends the loop.
    while (body.compare(at, delimiter.size(), delimiter) == 0) {
        at += delimiter.size();
        // Leaving out what follows the boundary lets one search find both the next part and the
        // closing line. A line break inside a value does not match, since no boundary follows it.
        std::size_t next = body.find("\r\n--" + boundary, at);
        if (next == std::string::npos) break;
        parts.push_back(body.substr(at, next - at));
        // Steps over the line break that ends the part, so the next comparison starts at the
        // hyphens.
        at = next + 2;
    }
    return parts;
}

TEST(MultipartForm, ArrivesUnchangedAtTheServer) {
    ProviderServer server;
    server.script("POST", "/v1/speech-to-text", ScriptedResponse::json({{"text", "ok"}}));

    MultipartForm form;
    form.add("model_id", "scribe_v1");
    form.add("quoted", "a \"b\"\r\nc");
    std::string audio(4096, '\0');
    // Since 7 and 256 share no factor, the 4096 bytes run through all 256 values 16 times, zero
    // and line-break bytes included. Neighbours differ by 7 modulo 256, so the audio can't contain
    // a delimiter by chance.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
    form.addFile("speech.m4a", audio);
    form.close();

    HttpRequest request;
    request.method = "POST";
    request.url = server.baseAddress() + "/v1/speech-to-text";
    request.headers = {{"Content-Type", form.contentType()}};
    auto answer = Http::send(request, form.body, "ElevenLabs");
    EXPECT_EQ(answer["text"], "ok");

    auto received = server.requests();
    // Stops the test here on a wrong count, because the lines below index the first request.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Content-Type"), form.contentType());
    EXPECT_EQ(received[0].body, form.body);

    auto parts = splitParts(received[0].body, form.boundary);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "Content-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v1");
    EXPECT_EQ(parts[1], "Content-Disposition: form-data; name=\"quoted\"\r\n\r\na \"b\"\r\nc");
    EXPECT_EQ(parts[2],
              "Content-Disposition: form-data; name=\"file\"; filename=\"speech.m4a\"\r\n"
              "Content-Type: audio/mp4\r\n\r\n" +
                  audio);
}

}  // namespace
}  // namespace murmelode
