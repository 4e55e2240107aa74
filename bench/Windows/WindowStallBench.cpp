// How long the windows' main thread stops answering while a person uses them over
// a library of real size. Runs the real windows (the library window with its detail
// view and player, the settings window) on xcb under a private Xvfb, session bus and
// accessibility bus, as on a desktop with a screen reader, over a generated library:
// 2,000 recording folders, 1,600 with transcripts, every 20th of 1,500 segments, one
// of 20,000 segments, one with a single 1 MB segment, one with 10 s of 1080p video.
//
// A probe thread calls into the main thread every 20 ms; an action's "stall" is
// the longest any of its calls waited for an answer. Each stall row has the budget
// (50 ms) as its reference and a target ratio of 1, so scripts/bench fails when one
// is over it. The spinner rows are the main thread's share of a core.
//
// Usage: window_stall_bench [work folder]; MURMELODE_STALL_BENCH_NO_WALK=1 keeps the
// listener from reading whole windows. It starts its own services (through
// scripts/services and at-spi-bus-launcher), with a listener of the accessibility
// events in a process of its own, and stops them at the end.

#include "App/DBusNotifier.h"
#include "App/QtMainExecutor.h"
#include "App/ZoomPromptWindow.h"
#include "Async/Executor.h"
#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Core/LibrarySelection.h"
#include "Core/Recording.h"
#include "Core/RecordingStore.h"
#include "Core/SettingsNavigation.h"
#include "Common/GeneratedSegments.h"
#include "Core/Transcript.h"
#include "Platform/Linux/LinuxSettings.h"
#include "Views/Components/PaintThreads.h"
#include "Views/Components/ViewServices.h"
#include "Views/Library/LibraryWindow.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/Library/RecordingDetailView.h"
#include "Views/Library/RecordingList.h"
#include "Views/MenuBar/MenuBarView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Wiring/LinuxWiring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atspi/atspi.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace murmelode;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double budgetMs = 50;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs this program again under its own services; returns only on failure.
int underOwnServices(int argc, char** argv) {
    const std::string script = R"SH(
set -u
SRC=")SH" MURMELODE_SOURCE_DIR R"SH("
eval "$("$SRC/scripts/services" start)" || exit 1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$MURMELODE_SERVICES_DIR/a11y.log" 2>&1 &
A11Y=$!
LISTENER=
stop() {
  [[ -n $LISTENER ]] && kill "$LISTENER" 2>/dev/null && wait "$LISTENER" 2>/dev/null
  cat "$MURMELODE_SERVICES_DIR/listener.log" 2>/dev/null
  pkill -TERM -P "$A11Y" 2>/dev/null; kill "$A11Y" 2>/dev/null
  "$SRC/scripts/services" stop "$MURMELODE_SERVICES_DIR"
}
trap stop EXIT
# A desktop has its media framework's plugin registry already: build it now, not
# on the first player.
gst-inspect-1.0 >/dev/null 2>&1 || true
for _ in $(seq 100); do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<true>" >/dev/null || exit 1
# A listener as a screen reader has one, before any window exists.
MURMELODE_STALL_BENCH_LISTENER=1 "$0" >"$MURMELODE_SERVICES_DIR/listener.log" 2>&1 &
LISTENER=$!
sleep 1
MURMELODE_STALL_BENCH_CHILD=1 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$0" "$@"
)SH";
    std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>("-c"), const_cast<char*>(script.c_str())};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/bin/bash", args.data());
    std::perror("window_stall_bench: bash");
    return 1;
}

// Listens to the windows' accessibility events as a screen reader does, asking each
// event's source for its name and role (calls the windows' main thread answers).
std::atomic<long> eventsHeard{0};
long nodesWalked = 0;
bool walkPending = false;

// Every node of the tree under `node`: its name, role and children, as a tool that
// reads a whole window does (the toolkit then keeps an accessible object per row).
void walk(AtspiAccessible* node, int depth) {
    if (!node || depth > 40 || nodesWalked > 50000) return;
    ++nodesWalked;
    GError* error = nullptr;
    g_free(atspi_accessible_get_name(node, &error));
    g_clear_error(&error);
    int children = atspi_accessible_get_child_count(node, &error);
    g_clear_error(&error);
    for (int i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
        g_clear_error(&error);
        walk(child, depth + 1);
        if (child) g_object_unref(child);
    }
}

AtspiAccessible* toWalk = nullptr;

// The window around the node that moved, read whole.
gboolean walkWindow(gpointer) {
    walkPending = false;
    AtspiAccessible* node = toWalk;
    toWalk = nullptr;
    if (!node) return G_SOURCE_REMOVE;
    GError* error = nullptr;
    for (int up = 0; up < 40; ++up) {
        AtspiRole role = atspi_accessible_get_role(node, &error);
        g_clear_error(&error);
        if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) break;
        AtspiAccessible* parent = atspi_accessible_get_parent(node, &error);
        g_clear_error(&error);
        if (!parent) break;
        g_object_unref(node);
        node = parent;
    }
    nodesWalked = 0;
    walk(node, 0);
    std::fprintf(stderr, "listener: walked %ld nodes\n", nodesWalked);
    g_object_unref(node);
    return G_SOURCE_REMOVE;
}

int listenAsAScreenReader() {
    atspi_init();
    auto heard = [](AtspiEvent* event, void*) {
        ++eventsHeard;
        // A window that comes up or a focus that moves has the tree read whole (at most
        // every 10 s), once things settled.
        static gint64 lastWalk = 0;
        const bool arrived = event->type && (g_str_has_prefix(event->type, "window:activate") ||
                                             g_str_has_prefix(event->type, "focus:"));
        static const bool walks = !std::getenv("MURMELODE_STALL_BENCH_NO_WALK");
        if (walks && arrived && !walkPending && g_get_monotonic_time() - lastWalk > 10 * G_USEC_PER_SEC) {
            walkPending = true;
            lastWalk = g_get_monotonic_time();
            toWalk = event->source ? static_cast<AtspiAccessible*>(g_object_ref(event->source)) : nullptr;
            g_timeout_add(300, walkWindow, nullptr);
        }
        if (event->source) {
            GError* error = nullptr;
            g_free(atspi_accessible_get_name(event->source, &error));
            g_clear_error(&error);
            atspi_accessible_get_role(event->source, &error);
            g_clear_error(&error);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    };
    AtspiEventListener* listener = atspi_event_listener_new(heard, nullptr, nullptr);
    for (const char* type : {"object:", "window:", "focus:"}) {
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, type, &error)) {
            std::fprintf(stderr, "listener: %s: %s\n", type, error ? error->message : "refused");
            g_clear_error(&error);
            return 1;
        }
    }
    // How much it heard, for the log.
    g_timeout_add_seconds(
        5,
        [](gpointer) -> gboolean {
            std::fprintf(stderr, "listener: %ld events heard\n", eventsHeard.load());
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    atspi_event_main();
    return 0;
}

// Calls into the main thread every 20 ms from its own thread and keeps how long
// each call waited.
class Probe {
public:
    explicit Probe(QObject* mainObject) : target_(mainObject) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                auto posted = Clock::now();
                QMetaObject::invokeMethod(
                    target_,
                    [this, posted] {
                        std::lock_guard lock(mutex_);
                        calls_.push_back({posted, Clock::now()});
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_until(posted + std::chrono::milliseconds(20));
            }
        });
    }
    ~Probe() {
        stop_.store(true);
        thread_.join();
    }
    // The longest wait of a call made from `from` on (all answered by now).
    double stallSince(Clock::time_point from) {
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (const auto& c : calls_)
            if (c.posted >= from)
                longest = std::max(longest, std::chrono::duration<double, std::milli>(c.answered - c.posted).count());
        return longest;
    }

private:
    struct Call {
        Clock::time_point posted, answered;
    };
    QObject* target_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Call> calls_;
};

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the event loop (QTest's waits sleep in 10 ms steps, which the probe would
// count as stalls).
void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
bool waitFor(const std::function<bool()>& done, int ms) {
    const auto start = Clock::now();
    while (!done()) {
        if (msSince(start) > ms) return false;
        wait(5);
    }
    return true;
}

void stallRow(const char* name, double ms) {
    std::printf("%-40s stall %8.1f ms\n", name, ms);
    std::printf("BENCH %s ours=%.1f ref=%.0f unit=ms target=1\n", name, ms, budgetMs);
    std::fflush(stdout);
}

// The search settled, where the window tells; else the list unchanged for 300 ms.
template <typename W>
bool listSettled(W& window, int ms) {
    if constexpr (requires { window.searchSettled(); }) {
        return waitFor([&] { return window.searchSettled(); }, ms) && (wait(100), true);
    } else {
        int last = -1;
        auto start = Clock::now();
        int stable = 0;
        while (msSince(start) < ms) {
            int rows = window.model()->rowCount();
            stable = rows == last ? stable + 1 : 0;
            last = rows;
            if (stable >= 6) return true;
            wait(50);
        }
        return false;
    }
}

const std::vector<std::string> vocabulary = {
    "we",      "should",  "ship",    "the",   "release", "on",        "Thursday", "after",     "review",  "budget",
    "for",     "next",    "quarter", "looks", "fine",    "I",         "think",    "customers", "asked",   "about",
    "exports", "meeting", "notes",   "and",   "a",       "follow-up", "Zoom",     "schedule",  "migrate", "servers",
};

Transcript makeTranscript(std::mt19937& rng, int segments, Date createdAt) {
    Transcript t;
    t.engine = "Deepgram";
    t.createdAt = createdAt;
    t.speakerNames = {{"Speaker 1", "Dana"}};
    t.segments = bench::generatedSegments(rng, segments, 4, vocabulary);
    return t;
}

struct GeneratedLibrary {
    fs::path folder;
    std::vector<Recording> recordings;  // newest first
    Uuid hugeTranscript, hugeSegment, video, busy;
};

// The program's own folder format: recording.json, the media file, transcript.json.
GeneratedLibrary writeLibrary(const fs::path& folder, const fs::path& videoFile) {
    GeneratedLibrary library;
    library.folder = folder;
    std::mt19937 rng(5);
    const Date newest = std::chrono::system_clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 2000; ++i) {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Meeting " + std::to_string(2000 - i);
        r.source = allCases<RecordingSource>()[static_cast<std::size_t>(i) % 3];
        r.startedAt = newest - std::chrono::hours(3 * i);
        r.duration = 3600;
        r.state = ProcessingState::ready;
        r.hasMeetingTrack = true;
        r.hasMicrophoneTrack = true;
        r.folder = folder / ("Recording " + std::to_string(i));
        fs::create_directories(r.folder);
        int segments = i % 5 == 4 ? 0 : (i % 20 == 0 ? 1500 : 40);
        if (i == 1) segments = 20000, library.hugeTranscript = r.id;
        std::optional<Transcript> transcript;
        if (i == 2) {
            library.hugeSegment = r.id;
            transcript = makeTranscript(rng, 1, r.startedAt);
            std::string text;
            while (text.size() < 1000000) text += vocabulary[rng() % vocabulary.size()] + " ";
            transcript->segments[0].text = text;
        } else if (segments > 0) {
            transcript = makeTranscript(rng, segments, r.startedAt);
            // A word only the long transcripts hold: the search narrows to them.
            if (segments == 1500) transcript->segments[segments / 2].text += " kangaroo";
        }
        if (i == 3) {
            library.video = r.id;
            r.hasVideo = true;
            r.duration = 10;
            r.mediaFileName = "Recording.mp4";
            fs::copy_file(videoFile, r.folder / *r.mediaFileName);
        } else {
            r.mediaFileName = "Recording.m4a";
            std::ofstream(r.folder / *r.mediaFileName) << "x";
        }
        if (i == 6) library.busy = r.id;
        if (transcript) {
            r.transcriptState = TranscriptState::done;
            r.transcriptEngine = "Deepgram";
            std::ofstream(r.folder / "transcript.json") << encodeTranscript(*transcript);
        }
        std::ofstream(r.folder / "recording.json") << encodeRecording(r);
        library.recordings.push_back(r);
    }
    return library;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("MURMELODE_STALL_BENCH_LISTENER")) return listenAsAScreenReader();
    if (!std::getenv("MURMELODE_STALL_BENCH_CHILD")) return underOwnServices(argc, argv);

    const char* home = std::getenv("HOME");
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(home ? home : "/tmp") / "stall-bench";
    fs::create_directories(work);

    // 10 s of 1080p video with sound.
    const fs::path video = work / "video.mp4";
    std::string encode =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 "
        "-t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
        video.string() + "'";
    if (std::system(encode.c_str()) != 0) {
        std::fprintf(stderr, "window_stall_bench: ffmpeg could not make the video\n");
        return 1;
    }
    auto start = Clock::now();
    GeneratedLibrary library = writeLibrary(work / "Library", video);
    std::printf("library of %zu folders written in %.1f s\n", library.recordings.size(), msSince(start) / 1000);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmelode"));
    // As the program does at start-up.
    warmUpMediaPlayback();
    keepPaintThreadsReady();
    auto executor = std::make_shared<QtMainExecutor>();
    setMainExecutor(executor);
    AppSettings::configureShared(linuxSettingsCollaborators());
    AppSettings::shared()->saveFolderPath.set(library.folder.string());
    auto notifier = std::make_shared<DBusNotifier>();
    auto prompt = ZoomPrompt::create(std::make_shared<QtZoomPromptPresenter>(), executor);
    auto permissions = makeLinuxPermissions(executor);
    AppController::configureShared(
        [=] { return linuxControllerCollaborators(AppSettings::shared(), permissions, notifier, prompt, executor); });
    auto controller = AppController::shared();
    // The program makes the menu-bar window at start-up, before the library can
    // be opened from it.
    MenuBar::MenuBarPopup menuBar(controller, SettingsNavigation::shared(), linuxViewServices(),
                                  MenuBar::MenuBarActions{});

    {
        auto t = Clock::now();
        controller->store().reload();
        std::printf("  a reload of the library takes %.1f ms\n", msSince(t));
    }
    QObject anchor;
    Probe probe(&anchor);
    wait(500);

    // Open the library: the list of 2,000 rows, the newest recording's detail.
    auto& selection = LibrarySelection::shared();
    selection.selected.set(library.recordings[10].id);
    auto at = Clock::now();
    auto window = std::make_unique<LibraryWindow>(controller, selection, linuxViewServices(), executor);
    const double built = msSince(at);
    window->show();
    const double shown = msSince(at);
    waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000);
    std::printf("  window made in %.1f ms, shown in %.1f ms, exposed after %.1f ms\n", built, shown - built,
                msSince(at));
    wait(1500);
    stallRow("stall_open_library", probe.stallSince(at));

    // A word typed into the search field, a letter every 150 ms, then cleared: its
    // first letter is in most transcripts, the whole word in the hundred long ones.
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    field->setFocus();
    const std::string word = "kangaroo";
    double later = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        at = Clock::now();
        QTest::keyClick(field, word[i]);
        wait(150);
        if (i == 0) {
            listSettled(*window, 10000);
            stallRow("stall_search_first_keystroke", probe.stallSince(at));
        } else {
            later = std::max(later, probe.stallSince(at));
        }
    }
    listSettled(*window, 10000);
    later = std::max(later, probe.stallSince(at));
    stallRow("stall_search_later_keystrokes", later);
    std::printf("  \"%s\" finds %d recordings\n", word.c_str(), window->model()->rowCount());

    at = Clock::now();
    auto cleared = Clock::now();
    field->clear();
    const double clearMs = msSince(cleared);
    listSettled(*window, 10000);
    stallRow("stall_search_clear", probe.stallSince(at));
    std::printf("  cleared: %d rows, the clearing call %.1f ms\n", window->model()->rowCount(), clearMs);

    // The list's own cost: all 2,000 rows out and back in, one keystroke each.
    {
        auto t = Clock::now();
        field->setText(QStringLiteral("zq"));  // no title holds it
        double out = msSince(t);
        listSettled(*window, 10000);
        t = Clock::now();
        field->clear();
        double in = msSince(t);
        listSettled(*window, 10000);
        std::printf("BENCH list_remove_2000_rows ours=%.2f ref=- unit=ms\n", out);
        std::printf("BENCH list_insert_2000_rows ours=%.2f ref=- unit=ms\n", in);
    }

    // Selecting recordings through the list, as the arrow keys do.
    auto select = [&](const Uuid& id, const char* row, bool asRow = true) {
        auto index = window->model()->index(*window->model()->rowOf(id));
        auto t = Clock::now();
        window->list()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        waitFor([&] { return window->detailView() && window->detailView()->transcript().has_value(); }, 15000);
        wait(500);
        if (asRow)
            stallRow(row, probe.stallSince(t));
        else
            std::printf("%-40s stall %8.1f ms\n", row, probe.stallSince(t));
    };
    // For comparison: a recording of 40 segments whose media file does not play.
    select(library.recordings[5].id, "(selecting a 40-segment recording)", false);
    select(library.hugeTranscript, "stall_select_20000_segments");
    select(library.hugeSegment, "stall_select_1mb_segment");

    // A resize in steps, the 20,000-segment transcript shown.
    select(library.hugeTranscript, "(selecting the 20,000 segments again)", false);
    at = Clock::now();
    for (int step = 0; step <= 10; ++step) {
        window->resize(1000 + 30 * step, 680 + 10 * step);
        wait(40);
    }
    wait(300);
    stallRow("stall_resize", probe.stallSince(at));
    window->resize(1000, 680);
    wait(300);

    // A turning spinner in the unfiltered list, then progress texts without it.
    auto cpuShare = [&](int ms, const std::function<void(int)>& tick) {
        double cpu = threadCpuMs();
        auto t = Clock::now();
        for (int elapsed = 0; elapsed < ms; elapsed += 50) {
            tick(elapsed);
            wait(50);
        }
        return 100.0 * (threadCpuMs() - cpu) / msSince(t);
    };
    {
        selection.selected.set(library.recordings[0].id);
        // Past the listener's reading of the window that the new detail view set off.
        wait(4000);
        const double idle = cpuShare(2000, [](int) {});
        at = Clock::now();
        controller->setActivity(library.busy, "Transcribing…");
        const double spinning = cpuShare(4000, [](int) {});
        stallRow("stall_turning_spinner", probe.stallSince(at));
        std::printf("BENCH spinner_cpu_2000_rows ours=%.2f ref=100 unit=%% target=0.05\n", spinning);
        // Progress texts four times a second, as a transcription reports them.
        const double texts = cpuShare(4000, [&](int elapsed) {
            if (elapsed % 250 == 0)
                controller->setActivity(library.busy, "Transcribing… " + std::to_string(elapsed / 250) + " %");
        });
        controller->removeActivity(library.busy);
        std::printf("BENCH progress_text_cpu_2000_rows ours=%.2f ref=100 unit=%%\n", texts);
        std::printf("BENCH idle_cpu_2000_rows ours=%.2f ref=100 unit=%%\n", idle);
        std::printf("  main thread: idle %.1f %%, spinner %.1f %%, spinner and progress texts %.1f %%\n", idle,
                    spinning, texts);
    }

    // Typing in the settings window's Model field.
    {
        AppSettings::shared()->provider.set(TranscriptionProvider::deepgram);
        SettingsNavigation::shared().tab.set("transcription");
        SettingsServices extra;
        extra.executor = executor;
        auto settings = std::make_unique<SettingsWindow>(controller, SettingsNavigation::shared(), linuxViewServices(),
                                                         std::move(extra));
        settings->show();
        waitFor([&] { return settings->windowHandle() && settings->windowHandle()->isExposed(); }, 10000);
        wait(500);
        auto* model = settings->findChild<QLineEdit*>(QStringLiteral("modelField"));
        if (!model) {
            std::fprintf(stderr, "window_stall_bench: no Model field\n");
            return 1;
        }
        model->setFocus();
        at = Clock::now();
        for (char c : std::string("nova-2-general")) {
            QTest::keyClick(model, c);
            wait(60);
        }
        wait(300);
        stallRow("stall_settings_model_typing", probe.stallSince(at));
        settings->close();
    }

    // 10 s of 1080p video.
    {
        window->activateWindow();
        auto index = window->model()->index(*window->model()->rowOf(library.video));
        window->list()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        waitFor([&] { return window->detailView() && window->detailView()->recording().id == library.video; }, 5000);
        QAbstractButton* play = nullptr;
        waitFor(
            [&] {
                play = window->detailView()->findChild<QAbstractButton*>(QStringLiteral("playPauseButton"));
                return play && play->isEnabled();
            },
            10000);
        wait(1000);
        if (!play) {
            std::fprintf(stderr, "window_stall_bench: no play button\n");
            return 1;
        }
        at = Clock::now();
        play->click();
        wait(10500);
        stallRow("stall_video_1080p", probe.stallSince(at));
    }

    window->close();
    window.reset();
    wait(200);
    std::fflush(stdout);
    // The controller and the services end with the process.
    std::quick_exit(0);
}
