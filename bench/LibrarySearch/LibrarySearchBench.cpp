// The library search over a library of hour-long transcripts, with a query that
// no title holds (so every transcript takes part), against a plain read of the
// same "transcript.json" files:
//  - a search as the window makes it on each keystroke, its transcript texts kept
//    between searches and every file checked again;
//  - a search that reads and decodes every transcript afresh.
//
// Usage: library_search_bench [recordings = 300] [segments per transcript = 900] [work folder]
// Times are medians of several runs with a warm page cache. Besides the readable
// lines it prints one "BENCH <name> ours=<x> ref=<y> unit=<u>" line per figure,
// which scripts/bench collects.

#include "Async/ManualExecutor.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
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
        for (int s = 0; s < segments; ++s) {
            TranscriptSegment seg;
            seg.start = s * 4.0;
            seg.end = seg.start + 3.8;
            seg.speaker = "Speaker " + std::to_string(1 + rng() % 4);
            int words = 8 + static_cast<int>(rng() % 9);
            for (int w = 0; w < words; ++w) {
                if (w) seg.text += ' ';
                seg.text += vocabulary[rng() % vocabulary.size()];
            }
            t.segments.push_back(std::move(seg));
        }
        store.saveTranscript(t, *store.recording(r.id));
        files.push_back(r.folder / "transcript.json");
    }
    std::size_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("%d transcripts of %d segments, %.1f MB of transcript.json\n", recordings, segments, bytes / 1e6);

    const std::string query = "no title or transcript holds this";
    std::size_t sink = 0;
    double read = medianMs(9, [&] {
        for (const auto& f : files) sink += plainRead(f).size();
    });
    Library::LibrarySearch search(std::string("en_US"));
    double kept = medianMs(9, [&] { sink += search.filter(store.recordings(), query).size(); });
    if (search.filesReadByLastFilter() != 0) {
        std::fprintf(stderr, "the search read %zu unchanged files\n", search.filesReadByLastFilter());
        return 1;
    }
    double afresh = medianMs(3, [&] {
        Library::LibrarySearch fresh(std::string("en_US"));
        sink += fresh.filter(store.recordings(), query).size();
    });
    report("library_search", kept, read);
    report("library_search_uncached", afresh, read);
    if (sink == 0) std::printf(" \n");

    executor->runUntilIdle();
    if (argc <= 3) fs::remove_all(work);
    return 0;
}
