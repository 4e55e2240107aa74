// The transcript view over a long transcript (10,000 segments, about eleven
// hours), as the detail view opens it and as a player tick updates it:
//  - opening: the speakers, chips, the highlight index and the rows of a screen,
//    against decoding the same "transcript.json", which opening does anyway;
//  - one tick: the rows whose highlight changed between two positions a quarter
//    of a second apart, against deciding the highlight of every row.
//
// Usage: transcript_view_bench [segments = 10000]
// Times are medians of many runs. Besides the readable lines it prints one
// "BENCH <name> ours=<x> ref=<y> unit=<u>" line per figure, which scripts/bench
// collects.

#include "Common/GeneratedSegments.h"
#include "Core/Transcript.h"
#include "Views/Library/TranscriptDecisions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace murmelode;
using namespace murmelode::Library;

namespace {

using Clock = std::chrono::steady_clock;

double medianUs(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* name, double ours, double reference) {
    std::printf("%-30s ours %10.2f us   reference %10.2f us   ratio %.3f\n", name, ours, reference,
                ours / reference);
    std::printf("BENCH %s ours=%.3f ref=%.3f unit=us\n", name, ours, reference);
    std::fflush(stdout);
}

const std::vector<std::string> vocabulary = {
    "we",    "should", "ship",      "the",   "release", "on",       "Thursday", "after", "review", "budget",
    "for",   "next",   "quarter",   "looks", "fine",    "I",        "think",    "asked", "about",  "exports",
    "notes", "and",    "follow-up", "Zoom",  "תודה",    "schedule", "café",     "שלום",
};

volatile std::size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (count < 1) {
        std::fprintf(stderr, "usage: transcript_view_bench [segments]\n");
        return 2;
    }

    std::mt19937 rng(7);
    Transcript transcript;
    transcript.engine = "Deepgram";
    transcript.speakerNames = {{"Speaker 1", "Dana"}, {"Speaker 3", " Avi "}};
    transcript.segments = bench::generatedSegments(rng, count, 6, vocabulary);
    const std::string file = encodeTranscript(transcript);
    std::printf("%d segments, %zu bytes of transcript.json\n", count, file.size());

    // Opening: what the view computes once per loaded transcript, and the rows
    // one screen shows.
    const double open = medianUs(30, [&] {
        const auto speakers = transcript.speakers();
        const auto chips = speakerChips(transcript);
        SegmentHighlight highlight(transcript.segments);
        std::size_t n = chips.size() + speakers.size();
        for (std::size_t row = 0; row < std::min<std::size_t>(40, transcript.segments.size()); ++row)
            n += segmentRow(transcript.segments[row], transcript, speakers).text.size();
        sink = sink + n + highlight.currentRows({true, 1}).size();
    });
    const double decode = medianUs(30, [&] { sink = sink + decodeTranscript(file)->segments.size(); });
    report("transcript_open_10k", open, decode);

    // One tick in the middle of the recording: a quarter of a second later,
    // crossing into the next segment.
    SegmentHighlight highlight(transcript.segments);
    const double middle = (count / 2) * 4.0 + 3.75;
    const Playhead before{true, middle};
    const Playhead after{true, middle + 0.25};
    if (highlight.changedRows(before, after).size() != 2) {
        std::fprintf(stderr, "the tick should change two rows\n");
        return 1;
    }
    const double tick = medianUs(2001, [&] { sink = sink + highlight.changedRows(before, after).size(); });
    const double everyRow = medianUs(201, [&] {
        std::size_t changed = 0;
        for (const auto& seg : transcript.segments)
            changed += isCurrentSegment(seg, before.isPlaying, before.time) !=
                       isCurrentSegment(seg, after.isPlaying, after.time);
        sink = sink + changed;
    });
    report("transcript_highlight_tick_10k", tick, everyRow);
    return 0;
}
