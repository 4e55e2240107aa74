// Times the final render of a long two-track recording and its speech export
// against the ffmpeg command line doing the same work on the same files, and
// prints ours/ffmpeg: wall time, and the processor time both spent (ours is
// spread over every core). Usage: media_bench [minutes (60)] [work folder]
//
// The command line gets the same inputs with their own start times (-copyts, and
// aresample fills from time zero as our placement does), the same unity-gain
// channel matrices, the same encoder and bit rate.

#include "Media/MediaTestFiles.h"
#include "Recording/MediaProcessor.h"

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace murmelode;
using namespace murmelode::testing;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Meeting audio: stereo, alternating voices with some noise; the microphone
// starts one second later, as a late microphone does.
void makeFixtures(const fs::path& folder, int minutes) {
    const fs::path stamp = folder / "fixtures.txt";
    {
        std::ifstream in(stamp);
        int had = 0;
        if (in >> had && had == minutes && fs::exists(folder / "meeting-audio.m4a") &&
            fs::exists(folder / "microphone.m4a"))
            return;
    }
    std::printf("writing %d-minute fixtures in %s …\n", minutes, folder.c_str());
    std::fflush(stdout);
    const double length = minutes * 60.0;
    ToneTrack meeting;
    meeting.channels = 2;
    meeting.settings = audioSettings(AudioQuality::standard, 2);
    for (double t = 0; t < length; t += 30)
        meeting.segments.push_back(
            {t, std::min(30.0, length - t), (static_cast<int>(t / 30) % 2) ? 310.0 : 620.0, {0.3f, 0.25f}, 0.05f});
    writeToneTrack(folder / "meeting-audio.m4a", meeting);
    ToneTrack microphone;
    microphone.channels = 1;
    microphone.settings = audioSettings(AudioQuality::standard, 1);
    for (double t = 1.0; t < length; t += 30)
        microphone.segments.push_back({t, std::min(30.0, length - t), 1000.0, {0.2f}, 0.03f});
    writeToneTrack(folder / "microphone.m4a", microphone);
    std::ofstream(stamp) << minutes;
}

// Processor time, user and system, of this process or of its finished children.
double processorSeconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double runCommand(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double took = seconds(start);
    if (rc != 0) {
        std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
        std::exit(1);
    }
    return took;
}

// Both renders encode on every core: at most this share of the command line's time.
constexpr double kTarget = 0.25;

struct Timing {
    double wall = 0;
    double processor = 0;
};

// Runs `work` and measures it; `who` says whose processor time counts.
template <typename Work>
Timing measure(int who, Work work) {
    const double cpu = processorSeconds(who);
    auto start = std::chrono::steady_clock::now();
    work();
    return Timing{seconds(start), processorSeconds(who) - cpu};
}

void report(const char* what, Timing ours, Timing theirs, const fs::path& ourFile, const fs::path& theirFile) {
    std::printf(
        "%-14s ours %7.2f s (cpu %7.2f s)   ffmpeg %7.2f s (cpu %7.2f s)   ratio ours/ffmpeg %.3f   "
        "(lengths %.2f s / %.2f s)\n",
        what, ours.wall, ours.processor, theirs.wall, theirs.processor, ours.wall / theirs.wall,
        MediaProcessor::durationBlocking(ourFile), MediaProcessor::durationBlocking(theirFile));
    std::printf("BENCH %s ours=%.3f ref=%.3f unit=s target=%.2f\n", what, ours.wall, theirs.wall, kTarget);
    std::printf("BENCH %s cpu ours=%.3f ref=%.3f unit=s\n", what, ours.processor, theirs.processor);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "murmelode-media-bench";
    fs::create_directories(folder);
    makeFixtures(folder, minutes);
    const fs::path meeting = folder / "meeting-audio.m4a";
    const fs::path microphone = folder / "microphone.m4a";
    const std::string inputs = "ffmpeg -nostdin -hide_banner -loglevel error -y -copyts -i '" + meeting.string() +
                               "' -i '" + microphone.string() + "' ";

    // Final render: stereo 48 kHz AAC at the high quality's 256 kbit/s.
    {
        const AudioSettings settings = audioSettings(AudioQuality::high, 2);
        const fs::path ours = folder / "final-ours.m4a";
        const fs::path theirs = folder / "final-ffmpeg.m4a";
        Timing ourTime = measure(RUSAGE_SELF, [&] {
            MediaProcessor::renderBlocking({meeting, microphone}, std::nullopt, ours, MediaFileType::appleM4A, settings,
                                           std::nullopt);
        });
        Timing theirTime = measure(RUSAGE_CHILDREN, [&] {
            runCommand(inputs +
                       "-filter_complex '[0:a]aresample=48000:async=1:first_pts=0[m];"
                       "[1:a]aresample=48000:async=1:first_pts=0,pan=stereo|c0=c0|c1=c0[v];"
                       "[m][v]amix=inputs=2:normalize=0:duration=longest[out]' "
                       "-map '[out]' -c:a aac -b:a 256k -ar 48000 -ac 2 -f ipod '" +
                       theirs.string() + "'");
        });
        report("final render", ourTime, theirTime, ours, theirs);
    }

    // Speech export: mono 16 kHz AAC at 32 kbit/s, stereo mixed down as (L+R)/2.
    {
        const fs::path ours = folder / "speech-ours.m4a";
        const fs::path theirs = folder / "speech-ffmpeg.m4a";
        Timing ourTime = measure(RUSAGE_SELF, [&] {
            MediaProcessor::renderBlocking({meeting, microphone}, std::nullopt, ours, MediaFileType::appleM4A,
                                           MediaProcessor::speechAudioSettings, std::nullopt);
        });
        Timing theirTime = measure(RUSAGE_CHILDREN, [&] {
            runCommand(inputs +
                       "-filter_complex '[0:a]aresample=16000:async=1:first_pts=0,pan=mono|c0=0.5*c0+0.5*c1[m];"
                       "[1:a]aresample=16000:async=1:first_pts=0[v];"
                       "[m][v]amix=inputs=2:normalize=0:duration=longest[out]' "
                       "-map '[out]' -c:a aac -b:a 32k -ar 16000 -ac 1 -f ipod '" +
                       theirs.string() + "'");
        });
        report("speech export", ourTime, theirTime, ours, theirs);
    }
    return 0;
}
