// CPU cost of capture on this desktop's real backends, per hour of recording:
// a two-track audio recording (default output's monitor and microphone), and
// a 1920×1080 display at 15 frames per second with the meeting audio.
//
// It starts what it records from, so it needs nothing running: its own sound
// server (null sinks, tones playing into both) and its own 1920×1080 Xvfb with
// a window moving every frame.
//
// Usage: linux_capture_bench [seconds per recording = 20] [audio|video: only that one]
// Prints CPU seconds (user + system, every thread of this process) per hour,
// and for the video also that share of one core.
// The sound server's and X server's own work is not counted.

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Core/Log.h"
#include "Platform/Linux/LinuxCaptureStreams.h"
#include "Recording/CaptureEngine.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawnp hands children the
// current environment, including the DISPLAY and PULSE_SERVER that Services sets.
extern char** environ;

using namespace murmelode;
using namespace std::chrono_literals;

namespace {

double cpuSeconds() {
    rusage u{};
    // RUSAGE_SELF covers all threads of this process but not its children, which is why the
    // servers and the tone players stay out of the figure. The MovingWindow thread does count.
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the arguments by value because `args` points into these strings, which must stay alive and
// writable until the spawn returns.
pid_t spawnQuiet(std::vector<std::string> argv, int extraFd = -1) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child sees the descriptor as number 3 whatever its number is here, so a command line can
    // name it as a constant.
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and returns the error number instead of setting
    // errno. The actions are destroyed before the throw, so a failed start does not leak them.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("Could not start " + argv[0]);
    return pid;
}

void stopProcess(pid_t pid) {
    // Pids start out as -1 in Services, and kill with -1 would signal every process this user may
    // signal. After the signal the wait reaps the child and blocks until it has ended.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

int runQuiet(std::vector<std::string> argv) {
    pid_t pid = spawnQuiet(std::move(argv));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal counts as -1, so callers can take anything but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeTone(const std::filesystem::path& path, double frequency, double seconds) {
    const int rate = 48000, channels = 2;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    // Two bytes for each sample of each channel: 70 seconds make 3,360,000 frames and 13,440,000
    // bytes.
    const std::uint32_t bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    // Writes the value's bytes as they lie in memory. WAV fields are little-endian, so this relies
    // on a little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first eight bytes: 36 bytes of remaining header plus the
    // samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The amplitude of 12000 stays well inside the 16-bit range. The same value goes to both
        // channels.
        auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * i / rate)));
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v));
    }
}

// A private X server and sound server for the length of the benchmark.
struct Services {
    std::filesystem::path folder;
    pid_t xvfb = -1;
    pid_t pulse = -1;

    Services() {
        folder = std::filesystem::temp_directory_path() / ("murmelode-capture-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "runtime");
        // A runtime directory has to be accessible to its owner alone.
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);

        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        // Xvfb picks a free display itself and writes its number to descriptor 3, the pipe's write
        // end, so the benchmark cannot collide with a running X server.
        xvfb = spawnQuiet({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, fds[1]);
        ::close(fds[1]);
        // The write end is already closed on this side, so if Xvfb dies the read meets end of file
        // instead of blocking, and the number stays empty.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);

        auto socket = folder / "native";
        // `env` replaces itself with pulseaudio, so this pid is the server's and stopProcess
        // reaches it. With -n no default script is loaded, only the modules named here: a sink for
        // the meeting, a sink for the voice, and a source that presents the voice sink's monitor
        // as a microphone.
        pulse = spawnQuiet({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                            "HOME=" + folder.string(), "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                            "--use-pid-file=no",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
                            "--load=module-null-sink sink_name=spk", "--load=module-null-sink sink_name=mic",
                            "--load=module-remap-source master=mic.monitor source_name=virtmic"});
        ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        // The server needs a moment before it answers. This asks up to 100 times with 50 ms
        // between, at least 5 seconds in all, and pactl finds the server through PULSE_SERVER,
        // which must be set first.
        for (int i = 0; i < 100 && runQuiet({"pactl", "info"}) != 0; ++i) std::this_thread::sleep_for(50ms);
        // The recording follows the default devices, so these two lines decide that it hears "spk"
        // as the meeting and "virtmic" as the microphone.
        runQuiet({"pactl", "set-default-sink", "spk"});
        runQuiet({"pactl", "set-default-source", "virtmic"});
    }
    ~Services() {
        // The servers go first because their socket and runtime files lie in the folder removed
        // below. That removal takes an error code, as a destructor must not throw.
        stopProcess(pulse);
        stopProcess(xvfb);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// A window that moves and changes colour every frame, so that the encoder has work.
struct MovingWindow {
    // Set by the destructor and read by the drawing thread, hence atomic. It is declared before
    // the thread so that it is initialised when the thread starts.
    std::atomic<bool> stop{false};
    std::thread thread;
    MovingWindow() {
        thread = std::thread([this] {
            // Connects to the display in DISPLAY, so a Services object must exist before this one
            // and outlive it.
            auto* c = xcb_connect(nullptr, nullptr);
            auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            auto w = xcb_generate_id(c);
            std::uint32_t background[] = {0x336699};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 640, 400, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, background);
            // Another process's window: this one's own would be blacked out.
            const char* pidName = "_NET_WM_PID";
            auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(pidName), pidName), nullptr);
            std::uint32_t otherPid = 1;
            if (atom) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &otherPid);
                std::free(atom);
            }
            xcb_map_window(c, w);
            for (int frame = 0; !stop; ++frame) {
                // The window is 640×400 on a 1920×1080 screen, so these limits keep it fully
                // visible: x is at most 1279 and 1279 + 640 = 1919, y is at most 679 and 679 + 400
                // = 1079.
                std::uint32_t position[] = {static_cast<std::uint32_t>((frame * 17) % 1280),
                                            static_cast<std::uint32_t>((frame * 11) % 680)};
                std::uint32_t colour[] = {static_cast<std::uint32_t>(frame * 0x010305) & 0xffffff};
                xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, colour);
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                // A new background colour does not repaint by itself. Clearing with width and
                // height 0 covers the whole window and fills it with the new colour.
                xcb_clear_area(c, 0, w, 0, 0, 0, 0);
                // The reply itself is of no interest. Waiting for it flushes the buffered requests
                // and makes sure the server has handled them before the thread sleeps.
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                // Integer division makes this 66 ms, to which the round trip above adds a little,
                // so the window moves about 15 times a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 15));
            }
            xcb_disconnect(c);
        });
    }
    ~MovingWindow() {
        // The order matters: the thread leaves its loop only once the flag is set, so joining
        // first would wait forever.
        stop = true;
        thread.join();
    }
};

// Parameters are taken by value so that the coroutine keeps its own copies while suspended. A
// failure is passed on as text, and an empty string means the start succeeded.
Task<void> startTask(std::shared_ptr<CaptureEngine> engine, CaptureConfiguration configuration,
                     std::shared_ptr<std::string> error) {
    try {
        co_await engine->start(configuration);
    } catch (const std::exception& e) {
        *error = e.what();
    }
}

Task<void> stopTask(std::shared_ptr<CaptureEngine> engine, std::shared_ptr<CaptureResult> result) {
    *result = co_await engine->stop();
}

// CPU seconds per hour of one recording of `seconds`.
double record(const CaptureConfiguration& configuration, double seconds) {
    auto exec = std::make_shared<ManualExecutor>();
    // The executor is in place as the main one before the engine is made, and it stays until the
    // engine is gone.
    setMainExecutor(exec);
    auto engine = std::make_shared<CaptureEngine>(makeLinuxCapturePlatform(), exec);
    auto error = std::make_shared<std::string>();
    // CPU time and wall time are both taken just before the start and again just after the stop,
    // so setting up and finishing the files count in both.
    double before = cpuSeconds();
    auto began = std::chrono::steady_clock::now();
    spawn(exec, startTask(engine, configuration, error));
    exec->runUntilIdle();
    if (!error->empty()) throw std::runtime_error("The recording did not start: " + *error);
    // Nothing else runs this executor, so work queued on it waits until this loop comes round, up
    // to about 50 ms.
    while (std::chrono::steady_clock::now() - began < std::chrono::duration<double>(seconds)) {
        exec->runUntilIdle();
        std::this_thread::sleep_for(50ms);
    }
    auto result = std::make_shared<CaptureResult>();
    spawn(exec, stopTask(engine, result));
    exec->runUntilIdle();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    double used = cpuSeconds() - before;
    // The engine is released while the main executor is still set, and the next line runs whatever
    // that leaves queued.
    engine.reset();
    exec->runUntilIdle();
    setMainExecutor(nullptr);
    std::fprintf(stderr, "recorded %.1f s, meeting %d microphone %d screen %d, %.2f CPU s\n", elapsed, result->meeting,
                 result->microphone, result->screen, used);
    // Scales to an hour by the measured time, not the requested one: 0.5 CPU seconds in 20 seconds
    // become 90 per hour.
    return used / elapsed * 3600.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 20.0;
    const std::string only = argc > 2 ? argv[2] : "";
    try {
        // Everything below relies on the environment this sets up. Being the first local in the
        // block, it is destroyed last, also when an exception leaves the block.
        Services services;
        auto folder = services.folder;
        // The tones must outlast the settling time and both recordings. At 20 seconds each they
        // play for 70, against 2.5 + 20 + 20 = 42.5 seconds of planned use.
        writeTone(folder / "meeting.wav", 440, seconds * 2 + 30);
        writeTone(folder / "voice.wav", 220, seconds * 2 + 30);
        auto play = [&](const std::string& file, const std::string& sink) {
            return spawnQuiet({"paplay", "--latency-msec=20", "--device=" + sink, (folder / file).string()});
        };
        pid_t meeting = play("meeting.wav", "spk");
        pid_t voice = play("voice.wav", "mic");
        std::this_thread::sleep_for(2500ms);  // null sinks settle on the players' latency

        CaptureConfiguration audio;
        audio.source = RecordingSource::systemAudio;
        audio.includeMicrophone = true;
        audio.quality = AudioQuality::high;
        audio.meetingTrackURL = folder / "audio" / "meeting-audio.m4a";
        audio.microphoneTrackURL = folder / "audio" / "microphone.m4a";
        audio.screenURL = folder / "audio" / "screen.mov";
        // Any second argument other than "audio" or "video" runs both recordings, as does none.
        if (only != "video") {
            double audioCost = record(audio, seconds);
            std::printf("BENCH linux_capture.two_audio_tracks ours=%.1f ref=- unit=cpu-s/h\n", audioCost);
        }

        // Starts from the audio settings, so source and quality carry over. The track paths move
        // to a folder of their own, apart from the first recording's files.
        CaptureConfiguration video = audio;
        video.includeMicrophone = false;
        video.captureVideo = true;
        video.frameRate = 15;
        video.meetingTrackURL = folder / "video" / "meeting-audio.m4a";
        video.microphoneTrackURL = folder / "video" / "microphone.m4a";
        video.screenURL = folder / "video" / "screen.mov";
        if (only != "audio") {
            // Lives only for this recording, so its thread is joined before Services stops the X
            // server it draws on.
            MovingWindow moving;
            // Dividing the hourly cost by 36 gives percent of one core, as an hour has 3600
            // seconds: 720 CPU seconds per hour are 20 %.
            double videoCost = record(video, seconds);
            std::printf("BENCH linux_capture.display_1080p15_with_meeting_audio ours=%.1f ref=- unit=cpu-s/h\n",
                        videoCost);
            // The same as a share of one core; the budget is 40 %.
            std::printf("BENCH linux_capture.display_1080p15_core_share ours=%.1f ref=- unit=%%\n", videoCost / 36.0);
        }
        std::fflush(stdout);
        // The players end while the sound server is still running; Services stops it when the
        // block closes.
        stopProcess(meeting);
        stopProcess(voice);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linux_capture_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
