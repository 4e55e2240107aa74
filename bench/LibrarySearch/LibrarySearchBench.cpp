// The library search over a library of hour-long transcripts, with a query that
// no title holds (so every transcript takes part), against a plain read of the
// same "transcript.json" files:
//  - a search as the window makes it on each keystroke, its transcript texts kept
//    between searches and every file checked again, until its answer settles;
//  - a search that reads and decodes every transcript afresh (the first one);
//  - the longest time a keystroke holds the calling thread (the rest runs on the
//    worker pool).
//
// Usage: library_search_bench [recordings = 300] [segments per transcript = 900] [work folder]
// Times are medians of several runs with a warm page cache. Besides the readable
// lines it prints one "BENCH <name> ours=<x> ref=<y> unit=<u>" line per figure,
// which scripts/bench collects.

#include "Async/ManualExecutor.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
#include "Common/GeneratedSegments.h"
#include "Core/Transcript.h"
#include "Views/Library/LibrarySearch.h"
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
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace murmelode;

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* name, double ours, double reference) {
    std::printf("%-28s ours %9.2f ms   plain read %9.2f ms   ratio %.2f\n", name, ours, reference, ours / reference);
    std::printf("BENCH %s ours=%.3f ref=%.3f unit=ms\n", name, ours, reference);
    std::fflush(stdout);
}

const std::vector<std::string> vocabulary = {
    "we",      "should",  "ship",    "the",   "release", "on",        "Thursday", "after",     "review",   "budget",
    "for",     "next",    "quarter", "looks", "fine",    "I",         "think",    "customers", "asked",    "about",
    "exports", "meeting", "notes",   "and",   "a",       "follow-up", "Zoom",     "תודה",      "schedule", "café",
};

std::string plainRead(const fs::path& file) {
    std::string bytes;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 300;
    const int segments = argc > 2 ? std::atoi(argv[2]) : 900;
    const fs::path work = argc > 3
                              ? fs::path(argv[3])
                              : fs::temp_directory_path() / ("murmelode-search-bench-" + std::to_string(::getpid()));
    if (recordings < 1 || segments < 1) {
        std::fprintf(stderr, "usage: library_search_bench [recordings] [segments] [work folder]\n");
        return 2;
    }
    fs::create_directories(work);

    auto settings = std::make_shared<AppSettings>(AppSettings::Collaborators{
        std::make_shared<test::MemoryDefaultsStore>(), std::make_shared<test::MemorySecretStore>(),
        UserFolders{work / "home", work / "Documents"}, "bench"});
    settings->saveFolderPath.set((work / "Library").string());
    Date now = *parseIso8601("2024-01-08T09:00:00Z");
    auto executor = std::make_shared<ManualExecutor>();
    RecordingStore store(
        settings, std::make_shared<test::FakeTrash>(), [&] { return now; }, executor);
    store.reload();

    // An hour each: a segment every four seconds, about a dozen words, four speakers.
    std::mt19937 rng(11);
    std::vector<fs::path> files;
    for (int i = 0; i < recordings; ++i) {
        now += std::chrono::hours(2);
        auto r = store.create(RecordingSource::zoom, false);
        r.state = ProcessingState::ready;
        r.transcriptState = TranscriptState::done;
        r.duration = 3600;
        store.save(r);
        Transcript t;
        t.engine = "Deepgram";
        t.createdAt = now;
        t.speakerNames = {{"Speaker 1", "Dana"}};
        t.segments = bench::generatedSegments(rng, segments, 4, vocabulary);
        store.saveTranscript(t, *store.recording(r.id));
        files.push_back(r.folder / "transcript.json");
    }
    std::size_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("%d transcripts of %d segments, %.1f MB of transcript.json\n", recordings, segments, bytes / 1e6);

    // Two queries no title or transcript holds, taken in turn so that each search is
    // a new one (the same query again would change nothing).
    const std::string queries[] = {"no title or transcript holds this", "nor this one"};
    int turn = 0;
    std::size_t sink = 0;
    double read = medianMs(9, [&] {
        for (const auto& f : files) sink += plainRead(f).size();
    });
    // A search runs on the worker pool and hands its answer to the executor: the
    // figures are the time until the answer has settled.
    Library::LibrarySearch search(executor, std::string("en_US"));
    search.setRecordings(store.recordings());
    search.start();
    executor->runUntilIdle();
    double keystroke = 0;
    double kept = medianMs(9, [&] {
        auto start = Clock::now();
        search.setQuery(queries[turn++ % 2]);
        keystroke = std::max(keystroke, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        executor->runUntilIdle();
        sink += search.results().size();
    });
    if (!search.isSettled() || search.filesReadByLastCheck() != 0) {
        std::fprintf(stderr, "the search read %zu unchanged files\n", search.filesReadByLastCheck());
        return 1;
    }
    double afresh = medianMs(3, [&] {
        Library::LibrarySearch fresh(executor, std::string("en_US"));
        fresh.setRecordings(store.recordings());
        fresh.setQuery(queries[0]);
        fresh.start();
        executor->runUntilIdle();
        sink += fresh.results().size();
    });
    report("library_search", kept, read);
    report("library_search_uncached", afresh, read);
    // What a keystroke costs the calling (main) thread: the titles and the check's start.
    std::printf("BENCH library_search_keystroke_main ours=%.3f ref=- unit=ms\n", keystroke);
    if (sink == 0) std::printf(" \n");

    executor->runUntilIdle();
    if (argc <= 3) fs::remove_all(work);
    return 0;
}
