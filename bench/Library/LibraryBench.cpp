// The library's own costs at a large size, each against a plain baseline measured
// in the same run:
//  - reloading a library of 10,000 recording folders, against a plain read of the
//    same "recording.json" files;
//  - rendering a 20,000-segment transcript as text, Markdown and SRT, against
//    joining the same segment texts;
//  - grouping a million words into segments, against joining the same words.
//
// Usage: library_bench [folders = 10000] [segments = 20000] [words = 1000000] [work folder]
// Times are medians of several runs with a warm page cache. Besides the readable
// lines it prints one "BENCH <name> ours=<x> ref=<y> unit=<u>" line per figure,
// which scripts/bench collects.

#include "Async/ManualExecutor.h"
#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Core/RecordingStore.h"
#include "Core/Transcript.h"
#include "Transcription/WordGrouping.h"
#include "support/FakeTrash.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace murmelode;

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time in milliseconds of `runs` calls, after one call to warm up.
double medianMs(int runs, const std::function<void()>& work) {
    // This untimed first call warms the caches, so the work runs one time more than `runs`. The
    // work must therefore be repeatable and leave the same result behind each time.
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // The callers pass odd counts, so this is the true middle: with 5 runs it is element 2 of the
    // sorted times. `runs` must be at least 1, as an empty vector has no middle.
    return times[times.size() / 2];
}

// A ratio above 1 means our code took longer than its baseline. The reference is the divisor, so
// it has to be a measured, non-zero time. The flush shows each figure as soon as it is known, even
// through a pipe.
void report(const char* name, double ours, double reference, const char* what) {
    std::printf("%-22s ours %9.2f ms   %s %9.2f ms   ratio %.2f\n", name, ours, what, reference, ours / reference);
    std::printf("BENCH %s ours=%.3f ref=%.3f unit=ms\n", name, ours, reference);
    std::fflush(stdout);
}

// Some words hold multi-byte UTF-8, so the renderings and the grouping also work on non-ASCII
// text. Words are picked by a random number modulo the list's size, so adding or removing one
// changes the generated texts and their byte counts.
const std::vector<std::string> vocabulary = {
    "we",       "should", "ship",     "the",      "release", "on",      "Thursday", "after",    "review",
    "budget",   "for",    "next",     "quarter",  "looks",   "fine",    "I",        "think",    "customers",
    "asked",    "about",  "exports",  "meeting",  "notes",   "and",     "a",        "follow-up", "Zoom",
    "תודה",     "בסדר",   "schedule", "migrate",  "servers", "weekend", "sounds",   "good",     "café",
};

// ---- library reload ------------------------------------------------------------

void writeLibrary(const fs::path& library, int folders) {
    // The fixed seed gives the same start times and durations in every run; only the ids differ.
    std::mt19937 rng(7);
    const Date base = *parseIso8601("2023-01-02T08:00:00Z");
    for (int i = 0; i < folders; ++i) {
        Recording r;
        r.id = Uuid::generate();
        // Cycles through the first three sources, so the enum needs at least three cases.
        r.source = allCases<RecordingSource>()[static_cast<std::size_t>(i) % 3];
        // The jitter of 0 to 49 minutes is smaller than the 97-minute step, so start times
        // strictly increase: folder 0 starts at minute 49 at the latest, folder 1 at minute 97 at
        // the earliest.
        r.startedAt = base + std::chrono::minutes(97 * i + static_cast<int>(rng() % 50));
        r.title = std::string(title(r.source)) + " \u2013 Meeting " + std::to_string(i);
        r.duration = 60.0 + double(rng() % 7200) + 0.25;
        r.hasVideo = i % 4 == 0;
        r.hasMeetingTrack = r.source != RecordingSource::inPerson;
        r.hasMicrophoneTrack = true;
        // One folder in 50 is a failed recording, 200 of the default 10,000. These also get an
        // error text below, so the files vary in length and in the fields they fill.
        r.state = i % 50 == 0 ? ProcessingState::failed : ProcessingState::ready;
        r.transcriptState = i % 3 == 0 ? TranscriptState::done : TranscriptState::none;
        // The date part is the same for every folder, so the running number alone keeps names
        // apart. Without it folders would overwrite each other and the count check in benchReload
        // would fail.
        const std::string name = "2023-01-02 08-00 " + std::string(title(r.source)) + " " + std::to_string(i + 1);
        r.mediaFileName = name + (r.hasVideo ? ".mp4" : ".m4a");
        if (r.transcriptState == TranscriptState::done) r.transcriptEngine = "Deepgram";
        if (r.state == ProcessingState::failed) r.lastError = "Recording was interrupted: the sound server went away";
        if (i % 5 == 0) r.driveSyncedAt = r.startedAt + std::chrono::hours(2);
        const fs::path folder = library / name;
        // Creating "Source" also creates the recording folder above it, which the stream on the
        // next line needs, since it does not make directories.
        fs::create_directories(folder / "Source");
        std::ofstream(folder / "recording.json", std::ios::binary) << RecordingStore::encode(r);
    }
}

// What any reader of the library must do at the least: list it and read each file.
std::size_t plainRead(const fs::path& library) {
    std::size_t total = 0;
    // One buffer serves every file and its content is thrown away, so the baseline pays for
    // listing, opening and reading but not for parsing or keeping anything.
    char buffer[65536];
    for (const auto& entry : fs::directory_iterator(library)) {
        int fd = ::open((entry.path() / "recording.json").c_str(), O_RDONLY | O_CLOEXEC);
        // An entry without a readable "recording.json" adds nothing to the total.
        if (fd < 0) continue;
        // The loop ends at end of file (0) as well as on a read error (-1), and both ways reach
        // the close.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
    }
    return total;
}

void benchReload(const fs::path& work, int folders) {
    const fs::path library = work / "Library";
    // Folders left by an earlier run would add to the count checked below. This deletes "Library"
    // inside the work folder, so a folder given on the command line must not hold one worth
    // keeping.
    fs::remove_all(library);
    auto t0 = Clock::now();
    writeLibrary(library, folders);
    std::printf("wrote %d recording folders in %.1f s\n", folders,
                std::chrono::duration<double>(Clock::now() - t0).count());

    // Settings and secrets live in memory and the home folder lies under the work folder, which
    // keeps the user's own settings out of the measurement.
    auto defaults = std::make_shared<test::MemoryDefaultsStore>();
    auto settings = std::make_shared<AppSettings>(AppSettings::Collaborators{
        defaults, std::make_shared<test::MemorySecretStore>(), UserFolders{work / "home", work / "home/Documents"},
        "bench"});
    settings->saveFolderPath.set(library.string());
    RecordingStore store(settings, std::make_shared<test::FakeTrash>(), nullptr, std::make_shared<ManualExecutor>());

    std::size_t bytes = 0;
    const double reference = medianMs(5, [&] { bytes = plainRead(library); });
    // The same store is reloaded each time. The warm-up call does the first load, so the timed
    // calls measure a reload of a store that already holds its recordings.
    const double ours = medianMs(5, [&] { store.reload(); });
    // A reload that skipped folders would look fast, so a wrong count ends the benchmark before
    // any figure is reported.
    if (store.recordings().size() != static_cast<std::size_t>(folders)) {
        std::fprintf(stderr, "reload found %zu of %d recordings\n", store.recordings().size(), folders);
        std::exit(1);
    }
    std::printf("(%zu bytes of recording.json)\n", bytes);
    report("library reload", ours, reference, "plain read");
    fs::remove_all(library);
}

// ---- transcript renderings -----------------------------------------------------

std::string sentence(std::mt19937& rng) {
    std::string text;
    // Gives 6 to 25 words, so the text is never empty and `text[0]` below is valid.
    const int words = 6 + static_cast<int>(rng() % 20);
    for (int w = 0; w < words; ++w) {
        if (w > 0) text += ' ';
        text += vocabulary[rng() % vocabulary.size()];
    }
    text += (rng() % 5 == 0) ? "?" : ".";
    // The cast matters because toupper is undefined for negative values, and the first byte of a
    // Hebrew word may be negative as a char. In the default C locale such a byte comes back
    // unchanged, so the UTF-8 stays intact.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

Transcript makeTranscript(int count) {
    std::mt19937 rng(11);
    Transcript t;
    t.engine = "Deepgram";
    t.model = "nova-3";
    t.language = "en";
    t.createdAt = *parseIso8601("2025-03-04T11:00:00Z");
    // Speakers 2 and 4 have no name of their own and one name carries surrounding spaces, so the
    // renderings meet both cases.
    t.speakerNames = {{"Speaker 1", "Dana"}, {"Speaker 3", "  Avi "}};
    double at = 0;
    for (int i = 0; i < count; ++i) {
        TranscriptSegment s;
        s.start = at;
        // Segments last 1.5 to 9.4 seconds and the gap after each is 0 to 0.9 seconds, so they are
        // in order and never overlap.
        s.end = at + 1.5 + double(rng() % 80) / 10;
        at = s.end + double(rng() % 10) / 10;
        // Every 17th segment, starting with the first, has no speaker.
        if (i % 17 != 0) s.speaker = "Speaker " + std::to_string(1 + rng() % 4);
        s.text = sentence(rng);
        t.segments.push_back(std::move(s));
    }
    return t;
}

void benchRenderings(int count) {
    // The fixed locale and time zone keep the rendered dates independent of the machine. The
    // setting is global, so it is taken back at the end of this function.
    Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [] { return std::chrono::system_clock::now(); }});
    const Transcript t = makeTranscript(count);
    Recording r;
    r.title = "Zoom Meeting \u2013 Mar 4, 2025";
    r.startedAt = t.createdAt;
    // Needs at least one segment, which main ensures by rejecting counts below 1.
    r.duration = t.segments.back().end;

    std::size_t size = 0;
    // The least any rendering does: copy every text once into one string.
    const double reference = medianMs(9, [&] {
        std::string out;
        for (const auto& s : t.segments) {
            out += s.text;
            out += "\n\n";
        }
        // Storing the size outside the lambda gives the joined string a use, so the copying cannot
        // be dropped as dead work. The renderings below keep their sizes for the same reason.
        size = out.size();
    });
    std::size_t textSize = 0, markdownSize = 0, srtSize = 0;
    const double text = medianMs(9, [&] { textSize = t.plainText(true).size(); });
    const double markdown = medianMs(9, [&] { markdownSize = t.markdown(r).size(); });
    const double srt = medianMs(9, [&] { srtSize = t.srt().size(); });
    std::printf("(%d segments: %zu bytes of text, text %zu, Markdown %zu, SRT %zu bytes)\n", count, size, textSize,
                markdownSize, srtSize);
    report("transcript text", text, reference, "joining");
    report("transcript Markdown", markdown, reference, "joining");
    report("transcript SRT", srt, reference, "joining");
    Formatters::setEnvironment(std::nullopt);
}

// ---- word grouping -------------------------------------------------------------

std::vector<TimedPiece> makeWords(int count) {
    std::mt19937 rng(13);
    std::vector<TimedPiece> pieces;
    pieces.reserve(static_cast<std::size_t>(count));
    double at = 0;
    std::optional<std::string> speaker = "speaker_0";
    for (int i = 0; i < count; ++i) {
        TimedPiece p;
        // One roll decides the kind of piece: 4 % commas, 3 % full stops, 1 % spaces and 92 %
        // words.
        const auto roll = rng() % 100;
        if (roll < 4)
            p.text = ",";
        else if (roll < 7)
            p.text = ".";
        else if (roll < 8)
            p.text = " ";  // a spacing piece, skipped
        else
            p.text = vocabulary[rng() % vocabulary.size()];
        // A pause now and then; a new speaker every few dozen words.
        at += (rng() % 120 == 0) ? 2.0 : 0.05;
        // Time moves on both before the start and after it, so pieces are ordered and never
        // overlap; each lasts 0.2 to 0.49 seconds.
        p.start = at;
        at += 0.2 + double(rng() % 30) / 100;
        p.end = at;
        // The draw can pick the current speaker again, one time in five, so a real change comes
        // about every 50 pieces rather than every 40.
        if (rng() % 40 == 0) speaker = "speaker_" + std::to_string(rng() % 5);
        p.speaker = speaker;
        pieces.push_back(std::move(p));
    }
    return pieces;
}

void benchGrouping(int count) {
    // The pieces are made once, outside the timed calls, and both measurements read the same list.
    const std::vector<TimedPiece> pieces = makeWords(count);
    std::size_t joined = 0;
    // The least any grouping does: copy every word once, joined by spaces.
    const double reference = medianMs(3, [&] {
        std::string out;
        for (const auto& p : pieces) {
            if (!out.empty()) out += ' ';
            out += p.text;
        }
        joined = out.size();
    });
    std::size_t segments = 0;
    const double ours = medianMs(3, [&] { segments = groupWords(pieces, " ").size(); });
    std::printf("(%d words, %zu bytes joined, %zu segments)\n", count, joined, segments);
    report("groupWords", ours, reference, "joining");
}

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int segments = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int words = argc > 3 ? std::atoi(argv[3]) : 1000000;
    const fs::path work = argc > 4 ? fs::path(argv[4])
                                   : fs::temp_directory_path() / ("murmelode-library-bench-" + std::to_string(::getpid()));
    // atoi turns text that is no number into 0, so a mistyped argument also ends here with the
    // usage line.
    if (folders < 1 || segments < 1 || words < 1) {
        std::fprintf(stderr, "usage: library_bench [folders] [segments] [words] [work folder]\n");
        return 2;
    }
    fs::create_directories(work);
    benchReload(work, folders);
    benchRenderings(segments);
    benchGrouping(words);
    // Only the folder this program named itself is removed; one given on the command line stays.
    if (argc <= 4) fs::remove_all(work);
    return 0;
}
