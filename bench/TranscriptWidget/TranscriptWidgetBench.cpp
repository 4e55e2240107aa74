// The main thread's cost of the transcript list inside the detail view's
// scrolling column, in the real widgets (offscreen platform):
//  - opening a transcript of 20,000 segments (handing it in, laying out, painting
//    the first screen);
//  - one step of a resize of the column (a 20-px change of width) with that transcript;
//  - scrolling to the middle and painting there;
//  - opening a transcript of one 1 MB segment, and a resize step with it.
// Each figure is the longest single turn of the main thread (handing the transcript
// in, one pass of the event loop, one paint) over several runs, in milliseconds:
// how long the window answers nothing. A frame is 16 ms.
//
// Usage: QT_QPA_PLATFORM=offscreen transcript_widget_bench [segments = 20000] [runs = 5]
// Build: a Release build with -DMURMELODE_BUILD_APP=ON, target transcript_widget_bench.

#include "Async/ManualExecutor.h"
#include "Control/AppController.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/TranscriptView.h"
#include "support/ControllerHarness.h"
#include "support/FakeMediaPlayer.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace murmelode;

namespace {

using Clock = std::chrono::steady_clock;

double longestStep = 0;

// One turn of the main thread, timed.
void step(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    longestStep = std::max(longestStep, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

// The longest turn that `work` took in `runs` runs.
double worstMs(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    double worst = 0;
    for (int i = 0; i < runs; ++i) {
        prepare();
        longestStep = 0;
        work();
        worst = std::max(worst, longestStep);
    }
    return worst;
}

void report(const char* name, double ms) {
    std::printf("%-34s %9.2f ms\n", name, ms);
    std::printf("BENCH %s ours=%.3f ref=- unit=ms\n", name, ms);
}

Transcript manySegments(int count) {
    Transcript t;
    t.engine = "Deepgram";
    const std::string words[] = {"budget", "quarter", "we", "agreed", "on", "the", "plan", "for", "next", "week"};
    for (int i = 0; i < count; ++i) {
        std::string text;
        const int length = 6 + (i * 7) % 60;  // one to several lines
        for (int w = 0; w < length; ++w) text += words[(i + w) % 10] + " ";
        t.segments.push_back(
            TranscriptSegment{Uuid::generate(), i * 3.0, i * 3.0 + 3, "Speaker " + std::to_string(i % 4 + 1), text});
    }
    return t;
}

Transcript oneHugeSegment(std::size_t bytes) {
    Transcript t;
    t.engine = "Deepgram";
    std::string text;
    text.reserve(bytes + 16);
    while (text.size() < bytes) text += "words of one very long segment ";
    t.segments.push_back(TranscriptSegment{Uuid::generate(), 0, 3600, "Speaker 1", text});
    return t;
}

// Lets the list lay itself out and paints what is on screen, twice: the second
// frame shows the rows in view at their measured heights.
void frame(QScrollArea& column) {
    for (int i = 0; i < 3; ++i) {
        step([] { QApplication::processEvents(); });
        step([&] { column.grab(); });
    }
}

class Bench : public test::ControllerTest {
public:
    void TestBody() override {}
    void run(int segments, int runs) {
        makeController();
        auto player = std::make_unique<test::FakeMediaPlayer>(exec);
        PlayerModel model(std::move(player));
        Recording r;
        QScrollArea column;
        column.setWidgetResizable(true);
        auto* view = new TranscriptView(controller, r, model);
        column.setWidget(view);
        column.resize(820, 900);
        column.show();
        frame(column);

        const Transcript many = manySegments(segments);
        const Transcript huge = oneHugeSegment(1 << 20);
        const auto empty = [&] {
            view->setTranscript(Transcript{});
            frame(column);
        };
        report("transcript_open_20000_segments", worstMs(runs, empty, [&] {
                   step([&] { view->setTranscript(many); });
                   frame(column);
               }));
        int width = 820;
        report("transcript_resize_step_20000", worstMs(
                                                   runs * 4, [] {},
                                                   [&] {
                                                       width = width == 820 ? 840 : 820;
                                                       step([&] { column.resize(width, 900); });
                                                       frame(column);
                                                   }));
        report("transcript_scroll_middle_20000", worstMs(
                                                     runs,
                                                     [&] {
                                                         column.verticalScrollBar()->setValue(0);
                                                         frame(column);
                                                     },
                                                     [&] {
                                                         auto* bar = column.verticalScrollBar();
                                                         step([&] { bar->setValue(bar->maximum() / 2); });
                                                         frame(column);
                                                     }));
        report("transcript_open_1mb_segment", worstMs(runs, empty, [&] {
                   step([&] { view->setTranscript(huge); });
                   frame(column);
               }));
        report("transcript_resize_step_1mb", worstMs(
                                                 runs * 2, [] {},
                                                 [&] {
                                                     width = width == 820 ? 840 : 820;
                                                     step([&] { column.resize(width, 900); });
                                                     frame(column);
                                                 }));
        delete column.takeWidget();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int segments = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Bench bench;
    bench.run(segments, runs);
    return 0;
}
