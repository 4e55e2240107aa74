/*
 * Gives capture tests known signals to record and ways to measure what was recorded. Child
 * processes play a generated tone into a named sink, and X windows show one plain colour under a
 * chosen title and process ID. Recordings are decoded back into samples or a centre colour, and
 * toneAmplitude() tells how strongly one frequency is present. Environment checks say which
 * services a test may count on, and the polling helpers wait with a deadline. Helpers that change
 * something on the X server end with a round trip, so the server has handled the request when they
 * return.
 */
#include "Capture/CaptureTestSupport.h"

#include "Platform/Linux/PulseConnection.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

// POSIX leaves this declaration to the program; it passes the test's own environment on to child
// processes.
extern char** environ;

namespace murmelode::test {

namespace {

// An unset variable matches nothing, and the whole text must be equal: "true" is not "1".
bool envIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

}  // namespace

bool pulseAvailable() { return envIs("MURMELODE_TEST_PULSE", "1"); }

// Looks at the variable alone and does not try to connect, so a display that is named but not
// running still counts.
bool displayAvailable() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

bool servicesExpected() { return envIs("MURMELODE_TEST_SERVICES", "1"); }

TempFolder::TempFolder() {
    std::random_device random;
    // The process ID together with a random number keeps tests that run side by side, and several
    // folders in one test, apart.
    path_ = std::filesystem::temp_directory_path() /
            ("murmelode-capture-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    // What cannot be removed stays behind.
    std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which is taken by value: they are writable and
    // stay valid until the spawn is done. The list must end with a null pointer.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Unlike run(), this does not search PATH, so the first argument must be a path to the
    // program. The error comes back as the return value, not in errno, and is therefore passed to
    // strerror().
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("Could not start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
    // After a stop the ID is -1, so a second call, such as the destructor's, does nothing and
    // cannot signal a later process that was given the same number.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Polls 100 times at 10 ms, so the child has about one second to end by itself before it is
    // killed. Either way it is waited for, and no zombie is left.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Runs a program to its end and returns its exit code. A result of -1 means that the pipe or the
// start failed, or that a signal ended the program. Just the standard output is collected; the
// error output is discarded.
int run(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child has no use for the reading end, which stays with the parent.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char buffer[4096];
    // Reading ends when no process holds the writing end any more, which is why the parent closed
    // its own copy above; with it open, read() would wait forever. Reading comes before waitpid()
    // because a child with much output would block on a full pipe and not end.
    for (;;) {
        auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a 16-bit stereo PCM file at 48 kHz. The amplitude is a share of full scale: 1.0 peaks at
// 32767, and a larger value would no longer fit the sample type.
void writeToneWav(const std::filesystem::path& path, double frequency, double seconds, double amplitude) {
    const int rate = 48000;
    const int channels = 2;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    // One second gives 48000 frames of 2 channels with 2 bytes each, 192000 bytes.
    const std::uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    // The bytes go out in the machine's own order, while WAV is little-endian, so this relies on a
    // little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for
    // the data chunk's header, then the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    // Format 1 is uncompressed PCM.
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto v = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / rate)));
        // Both channels carry the same sample, so a measurement of either one finds the full tone.
        for (int c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(v));
    }
}

// Copies an installed program under a name of the caller's choice, so that it runs as a process
// with that file name. The first folder that has the program wins.
std::filesystem::path copyProgram(const std::string& program, const std::filesystem::path& folder,
                                  const std::string& name) {
    std::string found;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        auto candidate = std::filesystem::path(dir) / program;
        if (std::filesystem::exists(candidate)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) throw std::runtime_error("No " + program + " on this machine.");
    auto target = folder / name;
    std::filesystem::copy_file(found, target, std::filesystem::copy_options::overwrite_existing);
    // Replaces the copied permissions, so the owner can run the copy and also overwrite it later.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

std::vector<std::string> playCommand(const std::filesystem::path& program, const std::filesystem::path& wav,
                                     const std::string& sink) {
    // paplay is pacat under another name, and a copy named otherwise is pacat
    // again: the file format is named outright so that every copy reads the WAV.
    // Half a second queued at the server: with a few milliseconds the player
    // underran whenever a busy machine kept it waiting, and the tone had gaps.
    // The output's own latency follows the recorder's small fragments.
    return {program.string(),     "--playback",       "--file-format=wav",
            "--latency-msec=500", "--device=" + sink, wav.string()};
}

// Measures one frequency with the Goertzel algorithm, a single bin of a Fourier transform computed
// in one pass. Only the first channel is read. The channel count must not be zero; empty input
// gives 0.
double toneAmplitude(const std::vector<float>& interleaved, int channels, int sampleRate, double frequency) {
    const std::size_t n = interleaved.size() / static_cast<std::size_t>(channels);
    if (n == 0) return 0;
    const double w = 2 * M_PI * frequency / sampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = interleaved[i * channels] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A sine of amplitude A gives a magnitude of about A * n / 2, so 2 / n scales it back: with
    // 48000 frames and A = 0.5, 12000 becomes 0.5. Rounding can push a power near zero below it,
    // hence the max() before the root.
    return 2 * std::sqrt(std::max(0.0, power)) / double(n);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the clock is looked at, so the condition is tried at least once, even with
        // a timeout of zero, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

// Returns an empty string once the server answers and has the three devices, otherwise a message
// that says what was wrong at the last try.
std::string waitForTestSoundServer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string problem;
    for (;;) {
        try {
            // Each round makes a new connection. A server that is still starting makes this or the
            // queries throw, which counts as "not ready yet".
            PulseConnection connection("Murmelode test", std::chrono::seconds(2));
            auto by = PulseConnection::Clock::now() + std::chrono::seconds(2);
            std::vector<std::string> names;
            for (const auto& sink : PulseQueries::sinks(connection, by)) names.push_back(sink.name);
            for (const auto& source : PulseQueries::sources(connection, by)) names.push_back(source.name);
            // Drops the error of an earlier round; from here on the text lists just the missing
            // devices, such as: no "mic", no "virtmic".
            problem.clear();
            for (const char* wanted : {"spk", "mic", "virtmic"}) {
                if (std::find(names.begin(), names.end(), wanted) == names.end()) {
                    problem += std::string(problem.empty() ? "" : ", ") + "no \"" + wanted + "\"";
                }
            }
        } catch (const std::exception& e) {
            problem = e.what();
        }
        if (problem.empty()) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Whether the server ended or hangs tells apart a killed server from a starved one.
    std::string process;
    if (const char* folder = std::getenv("MURMELODE_SERVICES_DIR")) {
        pid_t pid = 0;
        // An unreadable file leaves no positive ID, and the check matters: kill() with 0 would
        // address the test's own process group. Signal 0 is not delivered; it just asks whether
        // the process can be signalled.
        if (std::ifstream(std::filesystem::path(folder) / "pulse.pid") >> pid; pid > 0) {
            process = std::string(" (its process ") + std::to_string(pid) +
                      (::kill(pid, 0) == 0 ? " is still running)" : " has ended)");
        }
    }
    return "The test sound server was not ready after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s: " + problem +
           process;
}

// Looks once and does not wait, so a player that has not opened its stream yet gives no result.
// Inputs that carry no process ID are passed over.
std::optional<std::uint32_t> sinkInputOfProcess(pid_t pid) {
    PulseConnection connection("Murmelode test");
    for (const auto& input :
         PulseQueries::sinkInputs(connection, PulseConnection::Clock::now() + std::chrono::seconds(2))) {
        if (input.processID && *input.processID == pid) return input.index;
    }
    return std::nullopt;
}

// ---- X windows ----

struct TestWindow::Connection {
    xcb_connection_t* c = nullptr;
    // Points into data that the connection owns, so it is valid only until the disconnect.
    xcb_screen_t* screen = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

namespace {

// Xvfb now and then hangs up on a new connection at once: tried again.
xcb_connection_t* connectX() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // xcb_connect() does not return null on failure but an object in an error state, which
        // still has to be disconnected to be freed.
        auto* c = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(c)) return c;
        xcb_disconnect(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("No X server for a test window.");
}

// Creates the atom if the server does not know it yet. Without a reply the result is
// XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

}  // namespace

TestWindow::TestWindow(int x, int y, int width, int height, std::uint32_t colour, const std::string& title,
                       std::optional<std::int32_t> pid)
    : connection_(std::make_unique<Connection>()) {
    connection_->c = connectX();
    auto* c = connection_->c;
    connection_->screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    // The colour is used as a raw pixel value of the root visual. With the usual 24-bit layout
    // that is 0xRRGGBB, the form screenPixel() returns.
    std::uint32_t values[] = {colour};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_->screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_->screen->root_visual, XCB_CW_BACK_PIXEL, values);
    auto utf8 = internAtom(c, "UTF8_STRING");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    // Another process ID lets a test pass the window off as belonging to that process; by default
    // it is the test's own.
    std::uint32_t owner = static_cast<std::uint32_t>(pid.value_or(::getpid()));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &owner);
    // Mapped last, so whoever sees the window appear finds its title and process ID already set.
    xcb_map_window(c, window_);
    sync();
}

TestWindow::~TestWindow() {
    // A broken connection cannot take requests any more. The disconnect itself follows when the
    // connection member is destroyed after this body.
    if (connection_->c && !xcb_connection_has_error(connection_->c)) {
        xcb_destroy_window(connection_->c, window_);
        sync();
    }
}

void TestWindow::resize(int width, int height) {
    // XCB takes the values in the order of the mask's bits, so the width must come before the
    // height.
    std::uint32_t values[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    xcb_configure_window(connection_->c, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync();
}

std::optional<std::uint32_t> screenPixel(int x, int y) {
    xcb_connection_t* c = connectX();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), 1, 1, ~0u),
                            nullptr);
    std::optional<std::uint32_t> pixel;
    // Only this layout is understood. Another depth, or a point outside the screen, for which the
    // server sends no image, gives no value.
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= 4) {
        const std::uint8_t* d = xcb_get_image_data(reply);
        // The bytes arrive as blue, green, red and one unused: 33 66 CC 00 becomes 0xCC6633.
        pixel = (std::uint32_t(d[2]) << 16) | (std::uint32_t(d[1]) << 8) | d[0];
    }
    std::free(reply);
    xcb_disconnect(c);
    return pixel;
}

void TestWindow::raise() {
    std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_->c, window_, XCB_CONFIG_WINDOW_STACK_MODE, values);
    sync();
}

void TestWindow::sync() {
    // The server handles one connection's requests in order, so the answer to this harmless
    // question shows that the earlier ones are done. The answer itself is thrown away.
    std::free(xcb_get_input_focus_reply(connection_->c, xcb_get_input_focus(connection_->c), nullptr));
    // The server paints the background of newly exposed parts after handling the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void warpPointer(int x, int y) {
    auto* c = connectX();
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    // Sends the buffered warp and waits until it is handled, before the connection goes away.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// ---- decoding ----

namespace {

// The FFmpeg release functions used by these four deleters take the address of a pointer and set
// it to null. Here that is the parameter, a local copy, which is enough because the unique_ptr is
// letting go of it anyway.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes the best stream of one type from start to end and hands each frame to the callback.
// False means that the file, the stream or the decoder could not be opened; packets that fail to
// decode are skipped and the result is still true. The frame is reused, so the callback must copy
// what it wants to keep.
template <typename OnFrame>
bool decodeStream(const std::filesystem::path& path, AVMediaType type, std::string* codecName, AVRational* timeBase,
                  const OnFrame& onFrame) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    int index = av_find_best_stream(format.get(), type, -1, -1, nullptr, 0);
    if (index < 0) return false;
    auto* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    if (codecName) *codecName = codec->name;
    // Set before the first frame is delivered, because decodeVideo() reads it inside its callback.
    if (timeBase) *timeBase = stream->time_base;
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    auto drain = [&] {
        // One packet can yield no frame or several, so frames are taken until the decoder has none
        // ready.
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            onFrame(*frame);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context.get(), packet.get()) == 0) drain();
        av_packet_unref(packet.get());
    }
    // A null packet marks the end of the input. Decoders may hold frames back, and without this
    // step and the last drain the final ones would be lost.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return true;
}

}  // namespace

// Returns the samples interleaved and as floats, whatever the decoder delivers. A file that cannot
// be decoded leaves the result as it was created, without an error.
DecodedAudio decodeAudio(const std::filesystem::path& path) {
    DecodedAudio result;
    decodeStream(path, AVMEDIA_TYPE_AUDIO, nullptr, nullptr, [&](const AVFrame& f) {
        result.sampleRate = f.sample_rate;
        result.channels = f.ch_layout.nb_channels;
        for (int i = 0; i < f.nb_samples; ++i) {
            for (int c = 0; c < result.channels; ++c) {
                float v = 0;
                switch (f.format) {
                    // Planar formats keep one plane per channel. The packed ones keep everything
                    // in the first: with two channels, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
                    case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f.data[c])[i]; break;
                    case AV_SAMPLE_FMT_FLT:
                        v = reinterpret_cast<const float*>(f.data[0])[i * result.channels + c];
                        break;
                    // Dividing by 32768 maps 16-bit values to the range from -1 to just under 1:
                    // 16384 becomes 0.5.
                    case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const std::int16_t*>(f.data[c])[i] / 32768.0f; break;
                    case AV_SAMPLE_FMT_S16:
                        v = reinterpret_cast<const std::int16_t*>(f.data[0])[i * result.channels + c] / 32768.0f;
                        break;
                    case AV_SAMPLE_FMT_S32P:
                        v = float(reinterpret_cast<const std::int32_t*>(f.data[c])[i] / 2147483648.0);
                        break;
                    // A format not listed gives zeros, so the number of samples stays right while
                    // the content is silence.
                    default: break;
                }
                result.samples.push_back(v);
            }
        }
    });
    return result;
}

// Counts the frames and notes the first and last time. Size and centre colour are overwritten by
// each frame, so they describe the last one.
DecodedVideo decodeVideo(const std::filesystem::path& path) {
    DecodedVideo result;
    AVRational timeBase{1, 1};
    bool first = true;
    decodeStream(path, AVMEDIA_TYPE_VIDEO, &result.codec, &timeBase, [&](const AVFrame& f) {
        result.width = f.width;
        result.height = f.height;
        ++result.frames;
        // Timestamps count in units of the stream's time base: 45000 at 1/90000 is 0.5 s. A frame
        // without one is given time 0.
        double t = f.best_effort_timestamp == AV_NOPTS_VALUE ? 0 : double(f.best_effort_timestamp) * av_q2d(timeBase);
        if (first) result.firstTime = t;
        first = false;
        result.lastTime = t;
        if (f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P) {
            int x = f.width / 2, y = f.height / 2;
            // Rows may be padded, so the line size is used and not the width. Colour has half the
            // resolution both ways: in a 1280 x 720 frame the centre is at (640, 360) for Y and
            // (320, 180) for U and V.
            result.centreY = f.data[0][y * f.linesize[0] + x];
            result.centreU = f.data[1][(y / 2) * f.linesize[1] + x / 2];
            result.centreV = f.data[2][(y / 2) * f.linesize[2] + x / 2];
        } else if (f.format == AV_PIX_FMT_NV12) {
            int x = f.width / 2, y = f.height / 2;
            result.centreY = f.data[0][y * f.linesize[0] + x];
            // NV12 stores U and V in turn in one plane, so column 320 is at bytes 640 and 641.
            result.centreU = f.data[1][(y / 2) * f.linesize[1] + (x / 2) * 2];
            result.centreV = f.data[1][(y / 2) * f.linesize[1] + (x / 2) * 2 + 1];
        }
    });
    return result;
}

}  // namespace murmelode::test
