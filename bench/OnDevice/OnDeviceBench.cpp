// The on-device transcription on PocketSphinx, with Debian's pocketsphinx-testdata
// read-speech clips (five clips, 71 words, reference text in "transcription"):
//
// - real-time factor of the recogniser over a minute of speech (the clips
//   repeated with half-second pauses); decoder start-up is timed apart;
// - word error rate of the program's own path (speech export by the media
//   processor, then the on-device engine, as the transcription service runs
//   them) next to the recogniser used directly on the same files, and of the
//   AAC speech file that the cloud engines get;
// - peak memory of a whole on-device transcription of 15 and of 60 minutes of
//   speech without pauses, each in a process of its own, the two side by side
//   (the 60-minute one sets the run time: about half of real time).
//
// Word error rate: word-level edit distance over lower-cased words without
// punctuation, summed over the clips, over the 71 reference words.
//
// Usage: on_device_bench                  everything above
//        on_device_bench errors           the error rates alone
//        on_device_bench wer FILE...      the recogniser's error rate on each file; the
//                                         reference is the clip's line in "transcription"
//                                         (by the id in the file name) or FILE's ".txt"
//        on_device_bench transcribe FILE  (internal) one transcription of a track file

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Control/ProcessorTranscriptionMedia.h"
#include "OnDevice/WavFile.h"
#include "Platform/Linux/PocketSphinxRecognizer.h"
#include "Recording/MediaProcessor.h"
#include "Recording/TrackWriter.h"
#include "Transcription/OnDeviceEngine.h"
#include "Transcription/TranscriptionService.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

using namespace murmelode;

namespace {

const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";
const char* const clipIds[] = {"0870", "0880", "0890", "0920", "0930"};

std::filesystem::path clipPath(const std::string& id) {
    return librivox / ("sense_and_sensibility_01_austen_64kb-" + id + ".wav");
}

// Lower-cased words, punctuation dropped (a hyphen or other mark separates words).
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// The clip's reference words from the test data's "transcription" file.
std::vector<std::string> referenceOf(const std::string& id) {
    std::ifstream in(librivox / "transcription");
    for (std::string line; std::getline(in, line);) {
        if (line.find("-" + id + ")") == std::string::npos) continue;
        std::string text;
        std::istringstream all(line);
        for (std::string w; all >> w;) {
            if (w == "<s>" || w == "</s>" || w.front() == '(') continue;
            text += w + " ";
        }
        return words(text);
    }
    return {};
}

// Substitutions, insertions and deletions that turn `reference` into `heard`.
std::size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

std::string joined(const std::vector<RecognizedResult>& results) {
    std::string text;
    for (const auto& r : results) text += r.text + " ";
    return text;
}

std::string joined(const std::vector<TranscriptSegment>& segments) {
    std::string text;
    for (const auto& s : segments) text += s.text + " ";
    return text;
}

const TranscriberModule english{TranscriberKind::general, SpeechLocale("en-US")};

// The recogniser used directly, as a program of its own would use it.
std::string recogniseDirectly(PocketSphinxRecognizer& recognizer, const std::filesystem::path& file) {
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer.makeAnalyzer(english, results);
    auto audio = recognizer.openAudio(file);
    if (auto last = analyzer->analyzeSequence(*audio, CancellationToken())) {
        analyzer->finalizeAndFinish(*last);
    } else {
        analyzer->cancelAndFinishNow();
    }
    return joined(results->collected());
}

// The on-device engine over a speech-audio file.
std::string transcribeWithEngine(const std::shared_ptr<PocketSphinxRecognizer>& recognizer,
                                 const std::filesystem::path& file) {
    OnDeviceEngine engine(recognizer);
    EngineRequest request;
    request.audio = file;
    request.language = "en";
    auto executor = std::make_shared<ManualExecutor>();
    EngineProgress progress(executor, [](const std::string&) {}, CancellationToken());
    return joined(engine.transcribe(request, progress, CancellationToken()));
}

// `speech` as capture writes a microphone track, in the given encoder settings.
void writeTrack(const std::filesystem::path& file, const AudioSettings& settings,
                const std::function<std::size_t(std::vector<float>&)>& next, int sampleRate) {
    TrackWriter::Options options;
    options.expectsMediaDataInRealTime = false;
    TrackWriter writer(file, TrackFileType::appleM4A, TrackMediaType::audio, settings, options);
    if (!writer.startWriting()) throw std::runtime_error(writer.error());
    const MediaTime sessionStart(5'000'000, 1000);
    writer.startSession(sessionStart);
    std::vector<float> block;
    std::int64_t done = 0;
    for (;;) {
        std::size_t n = next(block);
        if (n == 0) break;
        writer.append(SampleBuffer::audioFloat(sampleRate, 1, std::span<const float>(block.data(), n),
                                               sessionStart + MediaTime(done, sampleRate)));
        done += static_cast<std::int64_t>(n);
    }
    if (!writer.finish()) throw std::runtime_error(writer.error());
}

void writeTrack(const std::filesystem::path& file, const AudioSettings& settings, const test::WavFile& speech) {
    const std::size_t blockSize = speech.sampleRate / 50;  // 20 ms, as capture delivers
    std::size_t at = 0;
    writeTrack(
        file, settings,
        [&](std::vector<float>& block) {
            std::size_t n = std::min(blockSize, speech.samples.size() - at);
            block.resize(n);
            for (std::size_t i = 0; i < n; ++i) block[i] = speech.samples[at + i] / 32768.0f;
            at += n;
            return n;
        },
        speech.sampleRate);
}

// One whole on-device transcription by the service of an in-person recording
// whose microphone track is `track`, as the application runs it.
Transcript transcribeRecording(const std::filesystem::path& work, const std::filesystem::path& track,
                               const std::shared_ptr<OnDeviceRecognizer>& recognizer) {
    Recording recording;
    recording.id = Uuid::generate();
    recording.source = RecordingSource::inPerson;
    recording.hasMicrophoneTrack = true;
    recording.state = ProcessingState::ready;
    recording.folder = work / "Library" / "Recording";
    std::filesystem::create_directories(recording.folder / "Source");
    const auto microphone = recording.folder / "Source" / "microphone.m4a";
    std::filesystem::remove(microphone);
    std::filesystem::create_symlink(std::filesystem::absolute(track), microphone);

    auto executor = std::make_shared<ManualExecutor>();
    AppSettings::Collaborators sc;
    sc.defaults = std::make_shared<test::MemoryDefaultsStore>();
    sc.secrets = std::make_shared<test::MemorySecretStore>();
    sc.folders = UserFolders{work / "home", work / "Documents"};
    sc.ownService = "com.murmelode.Bench";
    auto settings = std::make_shared<AppSettings>(sc);
    settings->provider.set(TranscriptionProvider::apple);
    settings->language.set(TranscriptionLanguage::english);

    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = std::make_shared<ProcessorTranscriptionMedia>();
    c.temporaryDirectory = work;
    c.engineFor = [recognizer](TranscriptionProvider) { return std::make_shared<const OnDeviceEngine>(recognizer); };

    std::optional<Transcript> transcript;
    std::exception_ptr error;
    auto run = [](TranscriptionService service, Recording r, std::optional<Transcript>& out,
                  std::exception_ptr& failure) -> Task<void> {
        try {
            out = co_await service.transcribe(r, nullptr);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    spawn(executor, run(TranscriptionService(settings, c), recording, transcript, error));
    if (!executor->runUntilIdle(24 * 3600)) throw std::runtime_error("the transcription did not end");
    if (error) std::rethrow_exception(error);
    if (!transcript) throw std::runtime_error("no transcript");
    return *transcript;
}

struct Tally {
    std::size_t errors = 0;
    std::size_t words = 0;
    double rate() const { return words ? 100.0 * errors / words : 0; }
};

void count(Tally& tally, const std::vector<std::string>& reference, const std::string& text, const char* what,
           const std::string& id) {
    auto heard = words(text);
    auto errors = wordErrors(reference, heard);
    tally.errors += errors;
    tally.words += reference.size();
    std::printf("  %-4s %-34s %2zu/%-2zu  %s\n", id.c_str(), what, errors, reference.size(), text.c_str());
}

std::filesystem::path workFolder() {
    auto folder = std::filesystem::temp_directory_path() / ("murmelode-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

struct Removal {
    std::filesystem::path folder;
    ~Removal() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void realTimeFactor(const std::vector<test::WavFile>& clips, const std::filesystem::path& work) {
    test::WavFile speech;
    for (std::size_t i = 0; speech.duration() < 60; ++i) {
        speech.append(clips[i % clips.size()]);
        speech.appendSilence(0.5);
    }
    speech.samples.resize(speech.frames(60));
    auto file = work / "minute.wav";
    speech.write(file);

    using Clock = std::chrono::steady_clock;
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    auto t0 = Clock::now();
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer->makeAnalyzer(english, results);
    auto t1 = Clock::now();
    auto audio = recognizer->openAudio(file);
    auto last = analyzer->analyzeSequence(*audio, CancellationToken());
    if (last) analyzer->finalizeAndFinish(*last);
    auto t2 = Clock::now();

    const double startup = std::chrono::duration<double>(t1 - t0).count();
    const double recognition = std::chrono::duration<double>(t2 - t1).count();
    std::printf("audio            %8.2f s\n", speech.duration());
    std::printf("decoder start-up %8.2f s\n", startup);
    std::printf("recognition      %8.2f s\n", recognition);
    std::printf("results          %8zu\n", results->collected().size());
    std::printf("real-time factor %8.3f (recognition / audio)\n", recognition / speech.duration());
    std::printf("with start-up    %8.3f\n", (startup + recognition) / speech.duration());
    std::printf("BENCH on-device real-time factor ours=%.3f ref=- unit=x\n", recognition / speech.duration());
}

void errorRates(const std::vector<test::WavFile>& clips, const std::filesystem::path& work) {
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    Tally direct, program, aacSpeech, aacTrack;
    std::printf("\nword errors per clip (errors/reference words, then the text heard)\n");
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string id = clipIds[i];
        const auto wav = clipPath(id);
        const auto reference = referenceOf(id);
        count(direct, reference, recogniseDirectly(*recognizer, wav), "recogniser on the wav", id);

        // The service's path: the clip as the recording's track, exported and
        // transcribed on the device.
        auto t = transcribeRecording(work / ("clip-" + id), wav, recognizer);
        count(program, reference, joined(t.segments), "service, on-device path", id);

        // The cloud engines' AAC speech file, recognised on the device.
        auto aac = work / (id + "-speech.m4a");
        MediaProcessor::renderBlocking({wav}, std::nullopt, aac, MediaFileType::appleM4A,
                                       MediaProcessor::speechAudioSettings, std::nullopt);
        count(aacSpeech, reference, transcribeWithEngine(recognizer, aac), "AAC speech file (cloud engines')", id);

        // The whole road from capture: a standard-quality AAC microphone track.
        auto track = work / (id + "-track.m4a");
        writeTrack(track, audioSettings(AudioQuality::standard, 1), clips[i]);
        auto tt = transcribeRecording(work / ("track-" + id), track, recognizer);
        count(aacTrack, reference, joined(tt.segments), "service, from an AAC capture track", id);
    }
    std::printf("\n%-44s %6s %8s\n", "path", "errors", "WER");
    for (auto [name, tally] : {std::pair{"recogniser on the wav files", &direct},
                               {"service on-device path (lossless export)", &program},
                               {"AAC speech file (32 kbit/s)", &aacSpeech},
                               {"service from an AAC 64 kbit/s capture track", &aacTrack}}) {
        std::printf("%-44s %3zu/%-3zu %7.1f %%\n", name, tally->errors, tally->words, tally->rate());
    }
    // Equal, or within one word of the recogniser's own result.
    const double withinOneWord = direct.errors ? static_cast<double>(direct.errors + 1) / direct.errors : 1.0;
    std::printf("BENCH on-device WER, service path ours=%.2f ref=%.2f unit=%% target=%.3f\n", program.rate(),
                direct.rate(), withinOneWord);
    std::printf("BENCH on-device WER, AAC speech file ours=%.2f ref=%.2f unit=%%\n", aacSpeech.rate(), direct.rate());
    std::printf("BENCH on-device WER, AAC capture track ours=%.2f ref=%.2f unit=%%\n", aacTrack.rate(), direct.rate());
}

// The clips one after another without their leading and trailing silence, over
// and over: speech without a pause the recogniser's voice detection would take
// for the end of an utterance.
class PauseFreeSpeech {
public:
    explicit PauseFreeSpeech(const std::vector<test::WavFile>& clips) {
        for (const auto& clip : clips) {
            const auto& s = clip.samples;
            auto loud = [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 800; };
            auto first = std::find_if(s.begin(), s.end(), loud);
            auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
            if (first < last) trimmed_.emplace_back(first, last);
        }
    }

    // Writes `seconds` of it as a microphone track, losslessly.
    void writeTrack(const std::filesystem::path& file, double seconds) const {
        const auto total = static_cast<std::size_t>(seconds * 16000);
        std::size_t written = 0, clip = 0, at = 0;
        ::writeTrack(
            file, MediaProcessor::losslessSpeechAudioSettings,
            [&](std::vector<float>& block) {
                std::size_t n = std::min<std::size_t>(320, total - written);
                block.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    if (at == trimmed_[clip].size()) {
                        clip = (clip + 1) % trimmed_.size();
                        at = 0;
                    }
                    block[i] = trimmed_[clip][at++] / 32768.0f;
                }
                written += n;
                return n;
            },
            16000);
    }

private:
    std::vector<std::vector<std::int16_t>> trimmed_;
};

struct Child {
    pid_t pid = -1;
    double minutes = 0;
    std::filesystem::path output;
};

Child start(const std::filesystem::path& track, double minutes, const std::filesystem::path& output) {
    Child child{-1, minutes, output};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string mode = "transcribe";
    std::string file = track.string();
    char* argv[] = {self.data(), mode.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The child's peak resident size in MB, or a negative number when it failed.
double peakOf(const Child& child) {
    int status = 0;
    struct rusage usage{};
    if (child.pid < 0 || ::wait4(child.pid, &status, 0, &usage) < 0) return -1;
    std::ifstream in(child.output);
    std::printf("\n%.0f minutes of speech without pauses:\n%s", child.minutes,
                std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB
}

// Starts both transcriptions side by side; peakMemory waits for them.
std::vector<Child> startPeakMemory(const std::vector<test::WavFile>& clips, const std::filesystem::path& work) {
    PauseFreeSpeech speech(clips);
    std::vector<Child> children;
    for (int minutes : {15, 60}) {
        auto name = "pause-free-" + std::to_string(minutes);
        auto track = work / (name + ".m4a");
        speech.writeTrack(track, minutes * 60.0);
        children.push_back(start(track, minutes, work / (name + ".txt")));
    }
    return children;
}

int peakMemory(const std::vector<Child>& children) {
    double peaks[2];
    for (std::size_t i = 0; i < children.size(); ++i) peaks[i] = peakOf(children[i]);
    if (peaks[0] < 0 || peaks[1] < 0) {
        std::fprintf(stderr, "a transcription failed\n");
        return 1;
    }
    std::printf("BENCH on-device peak memory, 15 min ours=%.1f ref=- unit=MB\n", peaks[0]);
    // Bounded whatever the length: the hour may take little more than the quarter.
    std::printf("BENCH on-device peak memory, 60 min ours=%.1f ref=%.1f unit=MB target=1.2\n", peaks[1], peaks[0]);
    return 0;
}

// The child of peakMemory: one transcription of a track, then what it gave.
int transcribeOne(const std::filesystem::path& track) {
    auto work = workFolder();
    Removal removal{work};
    auto started = std::chrono::steady_clock::now();
    auto t = transcribeRecording(work, track, std::make_shared<PocketSphinxRecognizer>());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double longest = 0;
    std::size_t wordCount = 0;
    for (const auto& s : t.segments) {
        longest = std::max(longest, s.end - s.start);
        wordCount += words(s.text).size();
    }
    std::printf("  %zu segments, longest %.1f s, %zu words, %.0f s to transcribe\n", t.segments.size(), longest,
                wordCount, seconds);
    return 0;
}

int errorRateOfFiles(int fileCount, char** files) {
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    Tally total;
    for (int i = 0; i < fileCount; ++i) {
        std::filesystem::path file = files[i];
        std::vector<std::string> reference;
        for (const char* id : clipIds)
            if (file.filename().string().find(id) != std::string::npos) reference = referenceOf(id);
        if (reference.empty()) {
            auto txt = file;
            txt.replace_extension(".txt");
            std::ifstream in(txt);
            reference = words(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        count(total, reference, recogniseDirectly(*recognizer, file), "", file.filename().string());
    }
    std::printf("total %zu/%zu %.1f %%\n", total.errors, total.words, total.rate());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == "transcribe" && argc == 3) return transcribeOne(argv[2]);
        if (argc > 1 && std::string(argv[1]) == "wer") return errorRateOfFiles(argc - 2, argv + 2);

        std::vector<test::WavFile> clips;
        for (const char* id : clipIds) {
            if (!std::filesystem::exists(clipPath(id))) {
                std::fprintf(stderr, "pocketsphinx-testdata is not installed\n");
                return 1;
            }
            clips.push_back(test::WavFile::read(clipPath(id)));
        }
        auto work = workFolder();
        Removal removal{work};
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        if (argc > 1 && std::string(argv[1]) == "errors") {
            errorRates(clips, work);
            return 0;
        }
        realTimeFactor(clips, work);
        // The long transcriptions run while the error rates are measured; only
        // the real-time factor wants the machine to itself.
        auto children = startPeakMemory(clips, work);
        errorRates(clips, work);
        return peakMemory(children);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "on_device_bench: %s\n", e.what());
        return 1;
    }
}
