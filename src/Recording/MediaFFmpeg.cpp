/*
 * Opens media files for reading through FFmpeg and turns its return codes into exceptions and
 * tests that callers can act on. Before opening, the file's top-level boxes (a big-endian size,
 * then a four-character type) are walked to find how much of it is usable. A file usable to its
 * end goes to FFmpeg by URL, while one with a broken tail is read through callbacks that report
 * end of file at the cut. In that second case the context's deleter also has to release the I/O
 * objects, because FFmpeg leaves custom I/O to its owner.
 */
#include "Recording/MediaFFmpeg.h"

#include "Core/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace murmelode::media {

namespace {

// A file seen only up to `limit` bytes, read through FFmpeg's custom I/O.
struct LimitedFile {
    // Owned: the destructor closes it, so deleting the object or leaving its scope is enough on
    // every path.
    int fd = -1;
    std::int64_t limit = 0;
    std::int64_t position = 0;
    ~LimitedFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Read callback for FFmpeg. It uses pread with its own position, so the descriptor's file offset
// plays no part. Zero bytes must be reported as AVERROR_EOF, since FFmpeg does not take 0 as the
// end.
int readLimited(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<LimitedFile*>(opaque);
    std::int64_t left = file->limit - file->position;
    if (left <= 0) return AVERROR_EOF;
    ssize_t got;
    do {
        got = ::pread(file->fd, buffer, static_cast<std::size_t>(std::min<std::int64_t>(size, left)), file->position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    file->position += got;
    return static_cast<int>(got);
}

// Seek callback. AVSEEK_SIZE asks for the length without moving, and the answer is the limit, so
// FFmpeg places the end at the cut. A target past the limit is accepted; the next read then
// returns end of file.
std::int64_t seekLimited(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<LimitedFile*>(opaque);
    if (whence & AVSEEK_SIZE) return file->limit;
    std::int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = file->position + offset; break;
        case SEEK_END: to = file->limit + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    file->position = to;
    return to;
}

void logLibraryLine(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    // A message may come in pieces; a line is logged once it is whole.
    thread_local std::string pending;
    // Kept between calls because av_log_format_line2 updates it to tell whether the next piece
    // starts a new line and needs a prefix.
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(object, level, format, args, line, sizeof line, &printPrefix);
    pending += line;
    if (pending.empty() || pending.back() != '\n') return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
    if (!pending.empty()) murmelode::Log::line(pending);
    pending.clear();
}

std::string quoted(const std::filesystem::path& file) { return "“" + file.filename().string() + "”"; }

bool isBoxType(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!std::isprint(t[i])) return false;
    return true;
}

}  // namespace

void InputContextDeleter::operator()(AVFormatContext* c) const {
    // Read before closing, which frees the context and nulls the pointer.
    AVIOContext* custom = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
    avformat_close_input(&c);
    if (custom) {
        delete static_cast<LimitedFile*>(custom->opaque);
        // Freed through the I/O context, since FFmpeg may have replaced the buffer it was given.
        av_freep(&custom->buffer);
        avio_context_free(&custom);
    }
}

std::string errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return buffer;
}

MediaError::MediaError(std::string_view what, int code)
    : std::runtime_error(std::string(what) + ": " + errorText(code)), code_(code) {}

// Returns the number of leading bytes worth reading, or -1 when the file can't be opened, measured
// or read. A file that doesn't begin with a plausible box isn't judged by this scheme and counts
// as readable in full.
std::int64_t readableLength(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    LimitedFile guard;
    guard.fd = fd;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return -1;
    std::int64_t offset = 0;
    bool first = true;
    while (offset < size) {
        std::array<std::uint8_t, 16> h{};
        ssize_t got = ::pread(fd, h.data(), h.size(), offset);
        if (got < 0) return -1;                     // a failing disk is no cut file: the reading will say so
        if (got < 8) return first ? size : offset;  // a cut box header
        if (!isBoxType(h.data() + 4)) return first ? size : offset;
        std::uint64_t boxSize = (std::uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if (boxSize == 0) return size;  // runs to the end of the file
        // Size 1 means the real size is in the 64 bits after the type.
        if (boxSize == 1) {
            if (got < 16) return first ? size : offset;
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | h[i];
        }
        // A size includes its own header, so less than 8 is impossible; it would also stall the
        // walk at 0.
        if (boxSize < 8) return first ? size : offset;
        // With 1000 bytes in the file, a "moof" at 600 claiming 500 exceeds the 400 left, so the
        // result is 600; an "mdat" there gives 1000.
        if (boxSize > static_cast<std::uint64_t>(size - offset)) {
            // Media data cut short is still good up to the cut; any other box is not.
            return std::equal(h.begin() + 4, h.begin() + 8, "mdat") ? size : offset;
        }
        offset += static_cast<std::int64_t>(boxSize);
        first = false;
    }
    return size;
}

bool endsReadingEarly(int code) { return code == AVERROR_EOF || code == AVERROR_INVALIDDATA; }

// AVERROR(errno) is a small negative number, such as -5 for EIO on Linux, while FFmpeg's own codes
// such as AVERROR_EOF lie far below -4096.
bool isSystemError(int code) { return code < 0 && code > -4096; }

// Returns the error kept by the I/O layer, or 0 if there is none or it only means the data ended
// early.
int ioFailure(const AVFormatContext* input) {
    const int error = input && input->pb ? input->pb->error : 0;
    return error < 0 && !endsReadingEarly(error) ? error : 0;
}

// True for an empty file, or one that starts with "ftyp" and has no "mdat", "moof" or complete
// "moov" box. A file that can't be opened or starts otherwise gives false.
bool holdsNoMedia(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    LimitedFile guard;
    guard.fd = fd;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return false;
    if (size == 0) return true;
    std::int64_t offset = 0;
    while (offset < size) {
        std::array<std::uint8_t, 16> h{};
        ssize_t got = ::pread(fd, h.data(), h.size(), offset);
        if (got < 8 || !isBoxType(h.data() + 4)) return offset > 0;  // a cut header after the first box
        std::uint64_t boxSize = (std::uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if (boxSize == 1) {
            if (got < 16) return offset > 0;
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | h[i];
        }
        const std::string_view type(reinterpret_cast<const char*>(h.data() + 4), 4);
        if (offset == 0 && type != "ftyp") return false;
        if (type == "mdat" || type == "moof") return false;
        // A "moov" that is cut short falls through to the next test and counts as no media.
        if (type == "moov" && boxSize != 0 && boxSize <= static_cast<std::uint64_t>(size - offset)) return false;
        if (boxSize == 0 || boxSize < 8 || boxSize > static_cast<std::uint64_t>(size - offset)) return true;
        offset += static_cast<std::int64_t>(boxSize);
    }
    return true;
}

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logLibraryLine); });
}

InputContext openInputFile(const std::filesystem::path& file) {
    routeLibraryLog();
    std::error_code ec;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, ec));
    const std::int64_t length = ec ? -1 : readableLength(file);
    AVFormatContext* raw = nullptr;
    // Also taken when the length is unknown, so that FFmpeg's own open reports the failure.
    if (length < 0 || length >= size) {
        // "file:" keeps a name with a colon from being taken for another protocol.
        const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
        int ret = avformat_open_input(&raw, url.c_str(), nullptr, nullptr);
        if (ret < 0) throw MediaError("Could not open " + quoted(file), ret);
        return InputContext(raw);
    }

    auto* limited = new LimitedFile;
    limited->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    limited->limit = length;
    if (limited->fd < 0) {
        // Saved first, as the delete may change errno.
        int err = AVERROR(errno);
        delete limited;
        throw MediaError("Could not open " + quoted(file), err);
    }
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, limited, readLimited, nullptr, seekLimited) : nullptr;
    raw = io ? avformat_alloc_context() : nullptr;
    if (!raw) {
        if (io) {
            // Once the I/O context exists it holds the buffer; otherwise the buffer is freed
            // directly.
            av_freep(&io->buffer);
            avio_context_free(&io);
        } else {
            av_free(buffer);
        }
        delete limited;
        throw std::bad_alloc();
    }
    raw->pb = io;
    // The deleter relies on this flag to know that it must free the I/O context and the
    // LimitedFile.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    int ret = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (ret < 0) {
        // avformat_open_input freed the format context but leaves custom I/O to us.
        av_freep(&io->buffer);
        avio_context_free(&io);
        delete limited;
        throw MediaError("Could not open " + quoted(file), ret);
    }
    return InputContext(raw);
}

Frame makeFrame() {
    Frame f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

Packet makePacket() {
    Packet p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace murmelode::media
