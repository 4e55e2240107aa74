// Real-time factor of the PocketSphinx recogniser: wall time over audio time for
// a minute of recorded speech (Debian's pocketsphinx-testdata clips, repeated
// with half-second pauses). Decoder start-up is timed apart from recognition.

#include "OnDevice/WavFile.h"
#include "Platform/Linux/PocketSphinxRecognizer.h"
#include "Transcription/OnDeviceEngine.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace murmelode;

int main(int argc, char** argv) {
    // The first argument is the wanted length of speech in seconds, 60 when it is left out.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";
    std::vector<test::WavFile> clips;
    for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
        auto path = librivox / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav");
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "pocketsphinx-testdata is not installed\n");
            return 1;
        }
        // Clips are read into memory before any timing starts, so disk reads here stay out of both
        // figures.
        clips.push_back(test::WavFile::read(path));
    }
    test::WavFile speech;
    // The clips are taken in turn, wrapping round by the modulo, until the speech is at least as
    // long as asked, so it usually overshoots by part of a clip or pause.
    for (std::size_t i = 0; speech.duration() < seconds; ++i) {
        speech.append(clips[i % clips.size()]);
        speech.appendSilence(0.5);
    }
    // Cutting the overshoot makes the audio length match the request, which keeps runs comparable.
    speech.samples.resize(speech.frames(seconds));
    // The process id in the name keeps two benches running at once from overwriting each other's
    // file.
    auto file = std::filesystem::temp_directory_path() / ("murmelode-bench-" + std::to_string(::getpid()) + ".wav");
    speech.write(file);

    using Clock = std::chrono::steady_clock;
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    const TranscriberModule module{TranscriberKind::general, SpeechLocale("en-US")};

    // The recogniser object already exists here, so start-up covers making the results holder and
    // the analyzer.
    auto t0 = Clock::now();
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer->makeAnalyzer(module, results);
    auto t1 = Clock::now();
    // Opening the audio file counts towards recognition, as does the finalizing step below.
    auto audio = recognizer->openAudio(file);
    auto last = analyzer->analyzeSequence(*audio, CancellationToken());
    // Finalizing needs the end position that analyzeSequence returned, and is skipped when there
    // is none.
    if (last) analyzer->finalizeAndFinish(*last);
    auto t2 = Clock::now();
    std::filesystem::remove(file);

    const double startup = std::chrono::duration<double>(t1 - t0).count();
    const double recognition = std::chrono::duration<double>(t2 - t1).count();
    std::printf("audio            %8.2f s\n", speech.duration());
    std::printf("decoder start-up %8.2f s\n", startup);
    std::printf("recognition      %8.2f s\n", recognition);
    std::printf("results          %8zu\n", results->collected().size());
    // Below 1 is faster than real time: 15 s of recognition for 60 s of audio gives 0.250.
    std::printf("real-time factor %8.3f (recognition / audio)\n", recognition / speech.duration());
    std::printf("with start-up    %8.3f\n", (startup + recognition) / speech.duration());
    std::printf("BENCH on-device real-time factor ours=%.3f ref=- unit=x\n", recognition / speech.duration());
    return 0;
}
