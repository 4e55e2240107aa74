/*
 * Drives the library window and its detail pane through their real widgets: tests put recordings
 * into a store, open the window, click and type or change the store and the controller, then read
 * back rows, labels, dialogs and the selection. The fixture's store, controller, settings and
 * selection are shared with the window, so a change on one side must show on the other. Background
 * work is started by a click or by spawn() and moved on with run() or finishEverything(), which
 * lets a test look at the state before and after a task. The list model and the shortening of row
 * titles are tested without a window.
 */
#include "Async/Spawn.h"
#include "Core/Formatters.h"
#include "Views/Components/Components.h"
#include "Views/Components/StatusChips.h"
#include "Views/Components/Symbols.h"
#include "Views/Library/LibraryDecisions.h"
#include "ViewsLibrary/LibraryWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using P = ProcessingState;
using T = TranscriptState;

namespace {

// Sees every event a widget gets, before it does.
class EventSpy : public QObject {
public:
    // The spy watches for as long as it lives: the filter goes in here and comes off in the
    // destructor, so the scope of the variable bounds what is seen.
    EventSpy(QObject* target, std::function<void(QEvent*)> see) : target_(target), see_(std::move(see)) {
        target->installEventFilter(this);
    }
    ~EventSpy() override {
        // The QPointer is null once the target has been destroyed, so a spy that outlives its
        // widget does not touch it.
        if (target_) target_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        see_(event);
        // False lets the event go on to the widget, so watching changes nothing in how it behaves
        // or paints.
        return false;
    }

private:
    QPointer<QObject> target_;
    // Called for events of whatever type; a caller that wants paints has to sort them out itself.
    std::function<void(QEvent*)> see_;
};

// Gives the menu in order with "---" for a separator, so one list comparison checks entries, order
// and grouping. The button must already have a menu.
std::vector<std::string> menuTexts(QToolButton* exportButton) {
    std::vector<std::string> texts;
    for (auto* action : exportButton->menu()->actions())
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    return texts;
}

// Finds the entry by object name, so the lookup does not depend on its visible text. A name that
// is not there is recorded as a test failure and yields null.
QAction* menuAction(QToolButton* exportButton, const char* name) {
    for (auto* action : exportButton->menu()->actions())
        if (action->objectName() == QString::fromUtf8(name)) return action;
    ADD_FAILURE() << name;
    return nullptr;
}

TEST_F(LibraryWindowTest, SearchFindsTitlesTranscriptsAndGivenSpeakerNames) {
    // The number given to add() decides the place in the list: the smaller it is, the higher the
    // row. Adding 30, 20 and 10 therefore lists them in the reverse order.
    add("Kick-off", 30,
        transcript({{"Speaker 1", "We agreed on the budget."}, {"Speaker 2", "Fine."}}, {{"Speaker 1", "Dana"}}));
    add("weekly retro", 20);  // no transcript
    add("Design review", 10, transcript({{std::nullopt, "The colour palette needs work."}}));
    auto window = openWindow();

    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    // Titles are expected in list order, not by quality of match. For "re" the two newer
    // recordings match by title and "Kick-off" by the word "agreed" in its transcript, yet it
    // stays last because it is the oldest.
    const Case cases[] = {
        {"", {"Design review", "weekly retro", "Kick-off"}},
        {" \t ", {"Design review", "weekly retro", "Kick-off"}},  // blank: everything
        {"  retro ", {"weekly retro"}},                           // trimmed
        {"RETRO", {"weekly retro"}},                              // letter case
        {"budget", {"Kick-off"}},                                 // transcript text
        {"PALETTE", {"Design review"}},
        {"Dana", {"Kick-off"}},                                 // the speaker's given name
        {"Speaker 1", {}},                                      // shown under the given name instead
        {"Speaker 2", {"Kick-off"}},                            // a speaker without a name shows its label
        {"re", {"Design review", "weekly retro", "Kick-off"}},  // store order kept ("agreed")
        {"nothing like this", {}},
    };
    // All queries go through one window, so each result also shows that a new query replaces the
    // one before instead of narrowing it: "Speaker 2" finds a row right after "Speaker 1" has
    // emptied the list.
    for (const auto& c : cases) {
        search(*window, c.query);
        EXPECT_EQ(listedTitles(*window), c.titles) << "query: \"" << c.query << "\"";
    }
}

TEST_F(LibraryWindowTest, ATranscriptRewrittenBetweenTwoSearchesIsFoundByItsNewText) {
    // The first search makes the window read this transcript, so the later ones would go wrong if
    // text once read were used for good.
    auto r = add("Standup", 5, transcript({{"Speaker 1", "Yesterday I fixed the printer."}}));
    auto window = openWindow();
    search(*window, "printer");
    EXPECT_THAT(listedTitles(*window), ElementsAre("Standup"));

    // Same recording, other words. "scanner" must now match and "printer", which matched a moment
    // ago, must not; checking one of them alone would miss text that was added to the old instead
    // of replacing it.
    writeTranscript(r, transcript({{"Speaker 1", "Today the scanner broke."}}));
    search(*window, "scanner");
    EXPECT_THAT(listedTitles(*window), ElementsAre("Standup"));
    search(*window, "printer");
    EXPECT_TRUE(listedTitles(*window).empty());

    // A transcript that no longer decodes takes part in no search.
    std::ofstream(r.folder / "transcript.json", std::ios::trunc) << "{ broken";
    // "scanner" matched before the file was broken, so an empty result shows that the last
    // readable text is not kept in use after a failed decode.
    search(*window, "scanner");
    EXPECT_TRUE(listedTitles(*window).empty());
    search(*window, "stand");  // the title still matches
    EXPECT_THAT(listedTitles(*window), ElementsAre("Standup"));
}

TEST_F(LibraryWindowTest, AStandingQueryFollowsATranscriptSavedMeanwhile) {
    auto r = add("Call with the bank", 3);
    auto window = openWindow();
    search(*window, "hello");
    EXPECT_TRUE(listedTitles(*window).empty());
    // The query is not typed again after this. The row can appear only if saving the transcript
    // makes the window apply the standing query anew.
    spawn(exec, controller->transcribe(r.id));  // its text holds "Hello."
    run();
    EXPECT_THAT(listedTitles(*window), ElementsAre("Call with the bank"));
}

// Three things are checked apart here: the shared selection, the highlighted row and the recording
// in the detail pane. A search may take the highlighted row away, but the other two must not
// follow it.
TEST_F(LibraryWindowTest, TheSelectionStaysWhenTheSearchHidesItAndAfterRefresh) {
    auto oldest = add("Alpha", 30);
    add("Beta", 20);
    auto newest = add("Gamma", 10);
    auto window = openWindow();
    // Nothing was selected: the newest is.
    EXPECT_EQ(selection.selected.get(), newest.id);
    // Beside the stored id, the highlight is checked too, since the list has to mirror a selection
    // that was not made by clicking in it.
    EXPECT_EQ(selectedTitle(*window), "Gamma");

    // The keyboard moves it as clicks do.
    QTest::keyClick(window->list(), Qt::Key_Down);
    EXPECT_EQ(selectedTitle(*window), "Beta");
    EXPECT_EQ(window->detailView()->recording().title, "Beta");

    // The rows are Gamma, Beta, Alpha, so row 2 is the oldest.
    clickRow(*window, 2);
    EXPECT_EQ(selection.selected.get(), oldest.id);
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->recording().id, oldest.id);

    search(*window, "gamma");
    EXPECT_THAT(listedTitles(*window), ElementsAre("Gamma"));
    EXPECT_EQ(selectedTitle(*window), "");  // no row mirrors it
    EXPECT_EQ(selection.selected.get(), oldest.id);
    EXPECT_EQ(window->detailView()->recording().id, oldest.id);  // the detail pane keeps it

    search(*window, "no match at all");
    EXPECT_TRUE(listedTitles(*window).empty());
    EXPECT_EQ(window->detailView()->recording().id, oldest.id);

    // Clearing the query brings the row back and the highlight with it, without a click: the
    // highlight is worked out from the selection again when the rows change.
    search(*window, "");
    EXPECT_EQ(selectedTitle(*window), "Alpha");

    // Refresh picks up a recording written behind the store's back, and keeps the selection.
    auto* detailBefore = window->detailView();
    Recording late = writeReadyRecord("Written elsewhere", std::chrono::system_clock::from_time_t(startTime));
    // Still three rows, because the record was written to disk and not through the store; the list
    // learns of it with the Refresh below.
    EXPECT_EQ(listedTitles(*window).size(), 3u);
    click(find<QToolButton>(window.get(), "refreshButton"));
    EXPECT_THAT(listedTitles(*window), ElementsAre("Written elsewhere", "Gamma", "Beta", "Alpha"));
    EXPECT_EQ(selection.selected.get(), oldest.id);
    EXPECT_EQ(selectedTitle(*window), "Alpha");
    // The very same widget, not just the same recording: a refresh that rebuilt the pane would
    // lose what the user has typed or is playing there.
    EXPECT_EQ(window->detailView(), detailBefore);

    // Its folder removed before a Refresh: "Select a recording", the selection left as it is.
    fs::remove_all(oldest.folder);
    click(find<QToolButton>(window.get(), "refreshButton"));
    // The selected id now belongs to no recording. It stays in the selection, while the detail
    // pane treats it like no selection.
    EXPECT_EQ(selection.selected.get(), oldest.id);
    EXPECT_EQ(window->detailView(), nullptr);
    EXPECT_TRUE(find<QWidget>(window.get(), "noSelection")->isVisible());
    (void)late;
}

TEST_F(LibraryWindowTest, OpeningAppliesTheSelectionRulesAndTheEmptyStates) {
    {
        // The window lives only in this block, so the next openWindow() starts afresh and applies
        // the opening rules again, with the selection and the store carried over.
        auto window = openWindow();  // empty library
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Murmelode Library"));
        EXPECT_EQ(window->size(), QSize(1000, 680));
        EXPECT_EQ(window->minimumSize(), QSize(860, 540));
        EXPECT_GE(window->findChild<QWidget*>("librarySidebar")->minimumWidth(), 250);
        // With no recordings there is no newest one to choose, so the selection stays without a
        // value.
        EXPECT_EQ(selection.selected.get(), std::nullopt);
        auto* empty = find<QWidget>(window.get(), "emptyLibrary");
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(find<QLabel>(empty, "emptyLibraryTitle")->text(), QStringLiteral("No recordings yet"));
        EXPECT_EQ(find<QLabel>(empty, "emptyLibraryDescription")->text(),
                  QStringLiteral("Start a recording from the Murmelode menu in the menu bar."));
        EXPECT_EQ(Symbols::nameOf(find<QWidget>(empty, "emptyLibrarySymbol")), Symbols::appGlyph);
        auto* none = find<QWidget>(window.get(), "noSelection");
        EXPECT_TRUE(none->isVisible());
        EXPECT_EQ(find<QLabel>(none, "noSelectionTitle")->text(), QStringLiteral("Select a recording"));
        EXPECT_EQ(Symbols::nameOf(find<QWidget>(none, "noSelectionSymbol")), "waveform");
        EXPECT_EQ(find<QLineEdit>(window.get(), "searchField")->placeholderText(),
                  QStringLiteral("Search recordings & transcripts"));

        // The first recording, saved while the window is open.
        auto r = add("First", 1);
        // The same placeholder widget is looked at again: it has to hide when the first row comes,
        // without the window being reopened.
        EXPECT_FALSE(empty->isVisible());
        EXPECT_THAT(listedTitles(*window), ElementsAre("First"));
        EXPECT_EQ(selection.selected.get(), std::nullopt);  // chosen only when the window opens
        (void)r;
    }
    auto older = add("Older", 30);
    // A selection set before opening (as the menu does) is kept, also a stale one.
    selection.selected.set(older.id);
    {
        auto window = openWindow();
        // "First" is newer than "Older", so this shows that the newest is chosen only when nothing
        // is selected yet.
        EXPECT_EQ(selection.selected.get(), older.id);
        EXPECT_EQ(selectedTitle(*window), "Older");
        EXPECT_EQ(window->detailView()->recording().id, older.id);
    }
    // A fresh id that no recording has. It counts as a selection, so opening must not replace it
    // with the newest.
    auto stale = Uuid::generate();
    selection.selected.set(stale);
    auto window = openWindow();
    EXPECT_EQ(selection.selected.get(), stale);
    EXPECT_EQ(window->detailView(), nullptr);
    EXPECT_TRUE(find<QWidget>(window.get(), "noSelection")->isVisible());

    // Closing forgets the search; reopening reloads and keeps the selection.
    clickRow(*window, 0);
    // "old" matches "Older" but not "First", which lets the check after reopening tell a filter
    // that is gone from one that merely lost its text.
    search(*window, "old");
    window->close();
    EXPECT_TRUE(find<QLineEdit>(window.get(), "searchField")->text().isEmpty());
    // A folder that came while the window was closed is listed once it is shown again;
    // the reload and the detail view come in the turns after the showing.
    auto later = writeReadyRecord("Came later", std::chrono::system_clock::from_time_t(startTime - 60 * 3600));
    window->show();
    // Straight after show() the window has the rows it knew before, "First" among them, so the
    // filter really went with the text. The new folder and the detail view are not there until the
    // work queued by the showing has run.
    EXPECT_THAT(listedTitles(*window), ElementsAre("First", "Older"));
    EXPECT_EQ(window->detailView(), nullptr);
    run();
    // Its start lies 60 hours before startTime, further back than that of "Older", so it comes
    // last.
    EXPECT_THAT(listedTitles(*window), ElementsAre("First", "Older", later.title));
    ASSERT_NE(window->detailView(), nullptr);
    // Row 0 was clicked before closing, and closing did not clear that selection.
    EXPECT_EQ(window->detailView()->recording().title, "First");
}

TEST_F(LibraryWindowTest, OpenFolderShowsTheSaveFolder) {
    // Set before the window opens, in the short form a user may type. What reaches the desktop has
    // to be the store's full path and not this text.
    settings->saveFolderPath.set("~/Meetings");
    auto window = openWindow();
    click(find<QToolButton>(window.get(), "openFolderButton"));
    ASSERT_EQ(desktop->openedFolders.size(), 1u);
    EXPECT_EQ(desktop->openedFolders[0], store->saveFolder());
    EXPECT_EQ(desktop->openedFolders[0].string().front(), '/');  // "~" expanded
    EXPECT_EQ(Symbols::nameOf(find<QToolButton>(window.get(), "openFolderButton")), "folder");
    EXPECT_EQ(Symbols::nameOf(find<QToolButton>(window.get(), "refreshButton")), "arrow.clockwise");
}

TEST_F(LibraryWindowTest, RowsShowActivityAndTranscriptMarksAndChangeInPlace) {
    auto plain = add("Plain", 30);
    auto done = add("Transcribed", 20, transcript({{std::nullopt, "Hello."}}));
    auto window = openWindow();
    auto* model = window->model();
    using Role = Library::RecordingListModel::Role;
    // Looks the row number up on each call, since rows may have moved meanwhile. The recording
    // must be in the model, because the result of rowOf() is dereferenced unchecked.
    auto rowOf = [&](const Recording& r) { return model->index(*model->rowOf(r.id)); };
    EXPECT_EQ(rowOf(done).data(Role::indicatorRole).toInt(), int(Library::RowIndicator::transcript));
    EXPECT_EQ(rowOf(plain).data(Role::indicatorRole).toInt(), int(Library::RowIndicator::none));
    // Without an activity the second line is made of the date and the duration; an activity text
    // takes the place of the whole line further down.
    EXPECT_EQ(rowOf(plain).data(Role::secondLineRole).toString().toStdString(),
              Formatters::shortDate(plain.startedAt) + " · 12m 34s");
    EXPECT_EQ(rowOf(plain).data(Role::symbolRole).toString(), QStringLiteral("video.fill"));

    // Counting starts after the window has been filled, so the numbers cover just the changes made
    // below.
    int resets = 0, inserts = 0, removals = 0, changes = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });

    // An activity outranks the transcript mark: the row goes from transcript to spinner and back
    // to transcript when the activity is removed, as the transcript itself was never touched.
    controller->setActivity(done.id, "Copying to Google Drive…");
    EXPECT_EQ(rowOf(done).data(Role::secondLineRole).toString(), QStringLiteral("Copying to Google Drive…"));
    EXPECT_TRUE(rowOf(done).data(Role::isActivityRole).toBool());
    EXPECT_EQ(rowOf(done).data(Role::indicatorRole).toInt(), int(Library::RowIndicator::spinner));
    EXPECT_TRUE(model->hasActivity());
    controller->removeActivity(done.id);
    EXPECT_EQ(rowOf(done).data(Role::indicatorRole).toInt(), int(Library::RowIndicator::transcript));
    EXPECT_FALSE(rowOf(done).data(Role::isActivityRole).toBool());

    change(plain, [](Recording& r) { r.title = "Plain, renamed"; });
    EXPECT_EQ(rowOf(plain).data().toString(), QStringLiteral("Plain, renamed"));
    // One notice each for setting the activity, removing it and renaming the recording, which
    // makes three.
    EXPECT_EQ(changes, 3);
    // Summed, so that one check shows none of the three kinds came. A reset in particular would
    // make the view drop its current row and scroll position.
    EXPECT_EQ(resets + inserts + removals, 0);

    // A new recording is one inserted row, a deleted one one removed row.
    auto third = add("Third", 1);
    EXPECT_EQ(inserts, 1);
    store->deleteRecording(third);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(resets, 0);
    EXPECT_THAT(listedTitles(*window), ElementsAre("Transcribed", "Plain, renamed"));
}

TEST(RecordingListModelTest, RowsThatComeOrGoTogetherAreOneNoticePerRun) {
    // Recordings named by one letter each; a case goes from one list to the next.
    std::map<char, Recording> pool;
    // Each letter gets one id for the whole test. "A" in one list and "A" in the next are thus the
    // same recording to the model, which is what lets it tell rows that stay from rows that come
    // or go.
    for (char c : std::string("ABCDEFGHXYZ")) {
        Recording r;
        r.id = Uuid::generate();
        r.title = std::string(1, c);
        pool[c] = r;
    }
    auto list = [&](const std::string& letters) {
        std::vector<Recording> out;
        for (char c : letters) out.push_back(pool[c]);
        return out;
    };
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::pair<int, int>> removed, inserted;  // first and last row of each notice, in order
    };
    // Removals are reported from the end and come before insertions, which run from the front in
    // the numbering of the final list. "ABCDE" to "BXYE": C and D go as rows 2 to 3, then A as row
    // 0, leaving "BE"; X and Y then enter as rows 1 to 2. In "XABYCDZ" the new letters stand at 0,
    // 3 and 6, and these are the rows reported.
    const Case cases[] = {
        {"ABCDEFGH", "", {{0, 7}}, {}},
        {"", "ABCDEFGH", {}, {{0, 7}}},
        {"ABCDEFGH", "ADEH", {{5, 6}, {1, 2}}, {}},  // from the end, so earlier rows keep their numbers
        {"ADEH", "ABCDEFGH", {}, {{1, 2}, {5, 6}}},
        {"ABCD", "XABYCDZ", {}, {{0, 0}, {3, 3}, {6, 6}}},
        {"ABCDE", "BXYE", {{2, 3}, {0, 0}}, {{1, 2}}},
        {"ABC", "ABC", {}, {}},
    };
    for (const auto& c : cases) {
        Library::RecordingListModel model;
        // Filled before the connections are made, so the step from the empty model to the first
        // list is not counted.
        model.update(list(c.from), {});
        std::vector<std::pair<int, int>> removed, inserted;
        int resets = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        model.update(list(c.to), {});
        EXPECT_EQ(removed, c.removed) << c.from << " to " << c.to;
        EXPECT_EQ(inserted, c.inserted) << c.from << " to " << c.to;
        EXPECT_EQ(resets, 0);
        // The notices alone could be right while the rows are not, so the titles are also read
        // back through the model and joined for comparison.
        std::string shown;
        for (int i = 0; i < model.rowCount(); ++i) shown += model.index(i).data().toString().toStdString();
        EXPECT_EQ(shown, c.to);
    }

    // Neighbouring rows that changed are one notice; a row apart is another.
    Library::RecordingListModel model;
    model.update(list("ABCDE"), {});
    std::vector<std::pair<int, int>> changed;
    std::vector<bool> namesTheTitle;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                         changed.emplace_back(top.row(), bottom.row());
                         // In Qt an empty role list means that any role may have changed, so it
                         // counts as naming the title as well.
                         namesTheTitle.push_back(roles.isEmpty() || roles.contains(Qt::DisplayRole));
                     });
    // A copy with the same ids, so the model has to see changed rows and not removed and inserted
    // ones. Rows 1 and 2 touch and make one notice; row 4 is cut off by the unchanged row 3 and
    // makes a second.
    auto next = list("ABCDE");
    next[1].title = "B2";
    next[2].title = "C2";
    next[4].title = "E2";
    model.update(next, {});
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, 2}, {4, 4}}));
    EXPECT_EQ(namesTheTitle, (std::vector<bool>{true, true}));
    // Activities change the second line and the indicator only, and say so.
    changed.clear();
    namesTheTitle.clear();
    // The recordings are the same as in the last update, so only the activities differ. C and D
    // are rows 2 and 3 and share one notice, though their texts differ.
    model.update(next, {{pool['C'].id, "Transcribing…"}, {pool['D'].id, "Copying…"}});
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{2, 3}}));
    // The title role must be missing here, so that a view can tell that the title need not be read
    // again.
    EXPECT_EQ(namesTheTitle, (std::vector<bool>{false}));
    EXPECT_EQ(model.activityRows(), (std::vector<int>{2, 3}));
}

TEST(RecordingRowTitleTest, ATitleWithLineBreaksShowsItsFirstLineAndAnEllipsis) {
    // Font metrics need an application object, and this test has no fixture to provide one, so
    // this comes before them.
    qtTestApp();
    QFontMetrics metrics(QApplication::font());
    // Wide enough for each title in the table, so an ellipsis there can come only from a line
    // break.
    const int wide = 2000;
    struct Case {
        const char* title;
        const char* shown;
    };
    // The ellipsis says that more text follows, so it appears only when a later line has something
    // in it. Line ends may be \n, \r\n or the Unicode line separator. Spaces before the break are
    // dropped: "Line one  \n  more" gives "Line one…" with no gap before the ellipsis.
    const Case cases[] = {
        {"Weekly sync", "Weekly sync"},        {"Line one\nLine two", "Line one…"},
        {"Line one\r\nLine two", "Line one…"}, {"Line one\u2028Line two", "Line one…"},
        {"\n\n  \nLine two", "Line two"},  // blank lines before it hide nothing
        {"Line one\n\n", "Line one"},      // nor blank lines after
        {"Line one  \n  more", "Line one…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Library::RecordingRowDelegate::titleLine(QString::fromUtf8(c.title), metrics, wide).toStdString(),
                  c.shown)
            << c.title;
    // Too long for the width: elided there, still one line.
    auto narrow = Library::RecordingRowDelegate::titleLine(QStringLiteral("A rather long first line\nsecond"), metrics,
                                                           metrics.horizontalAdvance(QStringLiteral("A rather")));
    // U+2026 is the single ellipsis character. It has to come once the width cuts the line,
    // whatever follows the line break.
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026))) << narrow.toStdString();
    EXPECT_FALSE(narrow.contains(QStringLiteral("second")));
    // The ellipsis counts towards the width: the whole result has to fit, not just the letters
    // before it.
    EXPECT_LE(metrics.horizontalAdvance(narrow), metrics.horizontalAdvance(QStringLiteral("A rather")));
}

TEST_F(LibraryWindowTest, ATurningSpinnerRepaintsOnlyItsOwnSquare) {
    for (int i = 0; i < 30; ++i) add("Recording " + std::to_string(i), 30 - i);
    // Zero puts it on the first row, so it lies in the visible part of the list, and
    // recordings()[1] below is some other recording.
    auto busy = add("Busy", 0);
    auto window = openWindow();
    // Another row selected: the detail pane shows nothing of the activity.
    selection.selected.set(store->recordings()[1].id);
    // This is a static switch that outlives the window, so the test turns it off again at its end.
    Style::setAnimationsEnabled(true);
    controller->setActivity(busy.id, "Transcribing…");
    // Layout and pending paints are worked off before the spy is installed. Otherwise the repaint
    // of the whole row caused by the new activity would be counted as one of the spinner's.
    window->list()->doItemsLayout();
    QCoreApplication::processEvents();
    auto* viewport = window->list()->viewport();
    // Taken after the layout has settled, in viewport coordinates, the same ones the paint events
    // use.
    const QRect square = Library::RecordingRowDelegate::indicatorRect(
        window->list()->visualRect(window->model()->index(*window->model()->rowOf(busy.id))));
    std::vector<QRect> painted;
    EventSpy spy(viewport, [&](QEvent* event) {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
    });
    // Waiting runs the event loop, so the spinner can turn. At least two paints are asked for, so
    // that one single repaint does not pass for a turning spinner.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.size() >= 2; }, 10000));
    for (const auto& rect : painted)
        EXPECT_TRUE(square.contains(rect))
            << rect.x() << "," << rect.y() << " " << rect.width() << "×" << rect.height();
    // The progress text changing repaints its row alone.
    painted.clear();
    controller->setActivity(busy.id, "Transcribing… 40 %");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.empty(); }, 10000));
    const QRect row = window->list()->visualRect(window->model()->index(*window->model()->rowOf(busy.id)));
    // The spinner goes on turning meanwhile, and its square lies in this row, so its own paints
    // pass this check too. What must not turn up is a paint that reaches into another row.
    for (const auto& rect : painted)
        EXPECT_TRUE(row.contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width() << "×" << rect.height()
                                        << " row " << row.y() << " " << row.width() << "×" << row.height();
    Style::setAnimationsEnabled(false);
    controller->removeActivity(busy.id);
}

TEST_F(LibraryWindowTest, EveryButtonFollowsTheStatesAndTheActivity) {
    auto r = add("Meeting", 3);
    auto window = openWindow();
    auto* detail = window->detailView();
    ASSERT_NE(detail, nullptr);
    auto* transcribe = find<QPushButton>(detail, "transcribeButton");
    auto* exportButton = find<QToolButton>(detail, "exportButton");
    auto* drive = find<QPushButton>(detail, "driveButton");
    auto* reveal = find<QPushButton>(detail, "revealButton");
    auto* trash = find<QToolButton>(detail, "trashButton");
    auto* activityRow = find<QWidget>(detail, "activityRow");
    auto* banner = find<QWidget>(detail, "errorBanner");
    auto* player = detail->playerSlot();

    // Goes through all 4 × 4 × 2 = 32 combinations of state, transcript state and activity. The
    // Drive mark is set in every third round instead of doubling the table: round 3 is running
    // without activity, round 6 done with one. As 3 shares no factor with the other cycles, the
    // mark does not stay tied to one of them.
    int n = 0;
    for (auto p : {P::recording, P::processing, P::ready, P::failed}) {
        for (auto t : {T::none, T::running, T::done, T::failed}) {
            for (bool activity : {false, true}) {
                const bool synced = ++n % 3 == 0;
                change(r, [&](Recording& x) {
                    x.state = p;
                    x.transcriptState = t;
                    // The error is set in each round, so the banner's visibility depends on the
                    // activity alone: work under way hides the last error.
                    x.lastError = "Deepgram said no.";
                    // Only whether there is a date matters for the button text, so the start time
                    // serves as a value.
                    x.driveSyncedAt = synced ? std::optional<Date>(x.startedAt) : std::nullopt;
                });
                if (activity)
                    controller->setActivity(r.id, "Transcribing…");
                else
                    controller->removeActivity(r.id);
                SCOPED_TRACE(::testing::Message() << "state " << int(p) << " transcript " << int(t) << " activity "
                                                  << activity << " synced " << synced);
                // The widget pointers were taken once before the loops and are children of this
                // view. The assertion ends the test before they could be used after the view had
                // been replaced.
                ASSERT_EQ(window->detailView(), detail);  // the same view follows the record
                EXPECT_EQ(transcribe->text(), t == T::done ? "Re-transcribe" : "Transcribe");
                // Needs a ready recording and no work on it. Neither an earlier transcript nor a
                // failed attempt blocks it, so it serves for repeating as well.
                EXPECT_EQ(transcribe->isEnabled(), p == P::ready && !activity);
                EXPECT_EQ(drive->text(), synced ? "Re-sync Drive" : "Copy to Google Drive");
                EXPECT_EQ(drive->isEnabled(), p == P::ready);  // also while work runs
                EXPECT_TRUE(exportButton->isEnabled());
                EXPECT_TRUE(reveal->isEnabled());
                EXPECT_TRUE(trash->isEnabled());  // also while work runs
                EXPECT_EQ(activityRow->isVisible(), activity);
                EXPECT_EQ(banner->isVisible(), !activity);
                // Follows the processing state only; an activity such as transcribing does not
                // take the player away.
                EXPECT_EQ(player->isVisible(), p == P::ready);
                // The chips are gathered anew in each round and compared in order with what
                // statusChips() gives for the stored record, so the test holds no chip wording of
                // its own.
                std::vector<std::string> chips;
                for (auto* chip : detail->findChildren<StatusChip*>("statusChip"))
                    chips.push_back(chip->text().toStdString());
                std::vector<std::string> expected;
                for (const auto& chip : statusChips(*store->recording(r.id))) expected.push_back(chip.text);
                EXPECT_EQ(chips, expected);
            }
        }
    }
    // The last round left an activity on; it is taken off so that the pane shows the error again.
    controller->removeActivity(r.id);
    EXPECT_EQ(find<QLabel>(detail, "errorText")->text(), QStringLiteral("Deepgram said no."));
    EXPECT_EQ(Symbols::nameOf(transcribe), "text.bubble");
    EXPECT_EQ(Symbols::nameOf(drive), "icloud.and.arrow.up");
    EXPECT_EQ(Symbols::nameOf(trash), "trash");
    EXPECT_EQ(trash->toolTip(), QStringLiteral("Move to Trash"));
    EXPECT_EQ(reveal->text(), QStringLiteral("Show in Finder"));

    // The help text follows the provider at once.
    EXPECT_EQ(transcribe->toolTip(), QStringLiteral("Uses Apple On-Device – change in Settings › Transcription"));
    settings->provider.set(TranscriptionProvider::deepgram);
    EXPECT_EQ(transcribe->toolTip(), QStringLiteral("Uses Deepgram – change in Settings › Transcription"));

    // The meta line: long date, duration, source.
    EXPECT_EQ(find<QLabel>(detail, "metaLine")->text().toStdString(),
              Formatters::longDate(r.startedAt) + " · 12m 34s · Zoom Meeting");
}

TEST_F(LibraryWindowTest, TheTrashButtonStaysOnAndSaysWhyTheRecordingBeingCapturedOrSavedStays) {
    add("Earlier", 3);
    auto window = openWindow();
    startRecording();
    auto capturing = controller->active.get()->id;
    // The window was open before the recording began, so the new one is not selected by itself and
    // has to be chosen here.
    selection.selected.set(capturing);
    auto* detail = window->detailView();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->recording().id, capturing);
    EXPECT_FALSE(find<QPushButton>(detail, "transcribeButton")->isEnabled());

    // Captured, then rendered: the press is answered with the reason, never a question.
    media->renderGate.close();
    using Pair = std::pair<std::string, std::string>;
    const Pair expected[] = {{Library::trashRefusedTitle, Library::trashRefusedWhileCapturing},
                             {Library::trashRefusedTitle, Library::trashRefusedWhileRendering}};
    // Round 0 presses the button while capturing, round 1 after the stop, while the closed gate
    // holds the rendering. Both presses must be refused, each with its own reason.
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == 1) {
            controller->stopRecording();
            run();
            // The second reason can be checked only if rendering is really still going on, so the
            // test ends here if it is not.
            ASSERT_TRUE(controller->isBeingRendered(capturing));
        }
        auto* trashButton = find<QToolButton>(window->detailView(), "trashButton");
        EXPECT_TRUE(trashButton->isEnabled());
        click(trashButton);
        EXPECT_TRUE(dialogs->confirmations.empty());
        // Each press adds exactly one message, so round i leaves i + 1 of them.
        ASSERT_EQ(dialogs->messages.size(), i + 1);
        EXPECT_EQ(dialogs->messages[i], expected[i]);
        EXPECT_TRUE(store->recording(capturing));
        EXPECT_EQ(selection.selected.get(), capturing);
    }
    // Asked directly, without the button, the controller refuses too. The rule does not rest on
    // the view alone.
    EXPECT_FALSE(controller->moveToTrash(capturing));

    media->renderGate.open();
    finishEverything();
    // Nothing was moved even now that the recording has been saved: a refused request is dropped
    // and not kept for later.
    EXPECT_TRUE(trash->moved().empty());
    EXPECT_EQ(store->recording(capturing)->state, ProcessingState::ready);
    EXPECT_TRUE(find<QToolButton>(window->detailView(), "trashButton")->isEnabled());
}

// A 2,000-character title is cut in the question, which still names the move.
TEST_F(LibraryWindowTest, TheTrashQuestionCutsAVeryLongTitle) {
    const std::string title(2000, 'W');
    add(title, 10);
    auto window = openWindow();
    clickRow(*window, 0);
    click(find<QToolButton>(window->detailView(), "trashButton"));
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    const std::string& asked = dialogs->confirmations[0].title;
    // size() counts UTF-8 bytes, in which each curly quote and the ellipsis take three. The bound
    // is far below the 2,000 letters of the title and leaves room for the words around it.
    EXPECT_LT(asked.size(), 400u);
    // rfind() with position 0 looks only at the beginning, so this says that the question starts
    // with these words.
    EXPECT_EQ(asked.rfind("Move “WWW", 0), 0u) << asked;
    EXPECT_NE(asked.find("…” to the Trash?"), std::string::npos) << asked;
}

TEST_F(LibraryWindowTest, MovingToTheTrashAsksThenSelectsTheNewest) {
    auto oldest = add("Oldest", 30);
    auto middle = add("Middle", 20);
    auto newest = add("Newest", 10);
    auto window = openWindow();
    clickRow(*window, 1);
    ASSERT_EQ(window->detailView()->recording().id, middle.id);

    // Cancelled: nothing happens.
    click(find<QToolButton>(window->detailView(), "trashButton"));
    // No answer was queued for this click, and the dialog fake then declines, so this is the
    // cancelled case.
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    EXPECT_EQ(dialogs->confirmations[0].title, "Move “Middle” to the Trash?");
    EXPECT_EQ(dialogs->confirmations[0].message,
              "The recording, its transcript and source tracks will be moved to the Trash. Copies in Google Drive are "
              "not touched.");
    EXPECT_EQ(dialogs->confirmations[0].confirmText, "Move to Trash");
    EXPECT_TRUE(dialogs->confirmations[0].destructive);
    EXPECT_EQ(listedTitles(*window).size(), 3u);

    // Set after the cancelled question, so only the confirmed move is counted.
    int pauses = 0;
    window->detailView()->setOnPausePlayback([&] { ++pauses; });
    // The question is answered while the click is being handled, so the answer must be queued
    // before it.
    dialogs->confirmAnswers.push_back(true);
    click(find<QToolButton>(window->detailView(), "trashButton"));
    // At least one: the move itself and the change to another recording may both ask for a pause,
    // and a second request does no harm.
    EXPECT_GE(pauses, 1);
    EXPECT_THAT(listedTitles(*window), ElementsAre("Newest", "Oldest"));
    // "Middle" had a neighbour on either side; the choice goes to the newest, by the same rule as
    // on opening.
    EXPECT_EQ(selection.selected.get(), newest.id);
    EXPECT_EQ(window->detailView()->recording().id, newest.id);
    EXPECT_EQ(selectedTitle(*window), "Newest");
    // The row and the selection change at once, but the folder is moved in a task, so the trash is
    // looked at after the queue has run.
    run();
    EXPECT_THAT(trash->moved(), ElementsAre(middle.folder));

    // The last one leaves nothing selected.
    for (int i = 0; i < 2; ++i) {
        // The first round removes "Newest" and so selects "Oldest"; the second removes that and
        // empties the library. Each question takes one queued answer, and the button is looked up
        // again because the detail view has changed.
        dialogs->confirmAnswers.push_back(true);
        click(find<QToolButton>(window->detailView(), "trashButton"));
        flushDeletes();
    }
    EXPECT_EQ(selection.selected.get(), std::nullopt);
    EXPECT_EQ(window->detailView(), nullptr);
    EXPECT_TRUE(find<QWidget>(window.get(), "noSelection")->isVisible());
    EXPECT_TRUE(find<QWidget>(window.get(), "emptyLibrary")->isVisible());
    (void)oldest;
}

TEST_F(LibraryWindowTest, WorkRunningOrBegunWhileTheQuestionIsOpenIsStoppedAndTheRecordingGoes) {
    drive = fakeDrive;
    // Keeps the fake copy under way, so the move to the trash meets it in the middle of its work.
    fakeDrive->hold = true;
    auto r = add("Busy", 3);
    auto window = openWindow();
    auto* trashButton = find<QToolButton>(window->detailView(), "trashButton");
    controller->setActivity(r.id, "Copying to Google Drive…");
    EXPECT_TRUE(trashButton->isEnabled());
    controller->removeActivity(r.id);
    EXPECT_TRUE(trashButton->isEnabled());

    // A Drive copy that begins while the question is open is stopped, then the folder goes.
    struct BusyDialogs final : Dialogs {
        // Runs inside confirm(), between the asking and the answer, which is how work can begin
        // while the question is open.
        std::function<void()> during;
        std::vector<std::string> messages;
        std::optional<fs::path> saveFile(QWidget*, const SaveRequest&) override { return std::nullopt; }
        std::optional<fs::path> chooseFolder(QWidget*, const FolderRequest&) override { return std::nullopt; }
        bool confirm(QWidget*, const Confirmation&) override {
            during();
            return true;
        }
        void message(QWidget*, const std::string& title, const std::string&) override { messages.push_back(title); }
    };
    auto busy = std::make_shared<BusyDialogs>();
    busy->during = [&] {
        spawn(exec, controller->syncToDrive(r.id));
        // Run here, before the question is answered, so the copy has really begun and not just
        // been queued.
        run();
    };
    // The window's own view has the fixture's dialogs, so a second detail view is built by hand.
    // It gets the same services except for the dialogs, and the same controller and selection.
    ViewServices withBusy = services();
    withBusy.dialogs = busy;
    RecordingDetailView detail(controller, r, selection, withBusy, exec);
    detail.show();
    selection.selected.set(r.id);
    click(find<QToolButton>(&detail, "trashButton"));
    ASSERT_EQ(fakeDrive->calls.size(), 1u);
    // Cancelling is only a request at this point. The copy notices it on a later turn, which is
    // why the folder has to wait.
    EXPECT_TRUE(fakeDrive->calls[0]->cancellation.isCancelled());
    // The record leaves the store and the selection at once, before the copy has ended, so the
    // user need not wait for it.
    EXPECT_FALSE(store->recording(r.id).has_value());
    EXPECT_EQ(selection.selected.get(), std::nullopt);
    EXPECT_TRUE(trash->moved().empty());  // not while the copy still reads it
    run();
    // The order matters: first the copy ends, then the folder goes, so no file is taken from under
    // a copy that still reads it.
    EXPECT_TRUE(fakeDrive->calls[0]->finished);
    EXPECT_THAT(trash->moved(), ElementsAre(r.folder));
    // A copy stopped on purpose is not a failure. It leaves no activity behind, posts no
    // notification and shows no message.
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_TRUE(busy->messages.empty());
}

TEST_F(LibraryWindowTest, TheExportMenuSwitchesWhenATranscriptArrives) {
    // With this off, the click below is what starts the transcription.
    settings->autoTranscribe.set(false);
    auto r = add("Interview", 3);
    auto window = openWindow();
    auto* detail = window->detailView();
    auto* exportButton = find<QToolButton>(detail, "exportButton");
    EXPECT_THAT(menuTexts(exportButton), ElementsAre("Transcribe first to export"));
    // The one entry is a hint and cannot be chosen, but the button stays enabled so that the menu
    // can be opened and the hint read.
    EXPECT_FALSE(exportButton->menu()->actions()[0]->isEnabled());
    EXPECT_TRUE(exportButton->isEnabled());

    int notifications = 0;
    // Counts from here on. It must stay at zero, since a transcript that arrives has to update the
    // view in place and not by selecting the recording again.
    auto watch = selection.selected.observe([&] { ++notifications; });
    auto* transcribe = find<QPushButton>(detail, "transcribeButton");
    // The closed gate stops the transcriber midway, so the buttons and the activity row can be
    // checked while it works.
    transcriber->gate.close();
    click(transcribe);
    EXPECT_TRUE(transcriber->handedIn.empty());  // a task, started on a later turn
    run();
    ASSERT_EQ(transcriber->handedIn.size(), 1u);
    EXPECT_FALSE(transcribe->isEnabled());
    EXPECT_TRUE(find<QToolButton>(detail, "trashButton")->isEnabled());
    EXPECT_TRUE(find<QWidget>(detail, "activityRow")->isVisible());
    EXPECT_EQ(find<QLabel>(detail, "activityText")->text(), QStringLiteral("Transcribing…"));

    transcriber->gate.open();
    run();
    EXPECT_EQ(window->detailView(), detail);  // not reselected
    EXPECT_EQ(notifications, 0);
    EXPECT_THAT(menuTexts(exportButton), ElementsAre("Copy Transcript", "---", "Export as Text (.txt)…",
                                                     "Export as Markdown (.md)…", "Export as Subtitles (.srt)…"));
    ASSERT_TRUE(detail->transcript().has_value());
    EXPECT_EQ(detail->transcript()->engine, "Fake Engine");
    EXPECT_EQ(transcribe->text(), QStringLiteral("Re-transcribe"));
    EXPECT_TRUE(transcribe->isEnabled());
    EXPECT_FALSE(find<QWidget>(detail, "activityRow")->isVisible());

    // The transcript file removed, then a save for another recording: nothing read;
    // one for this recording: back to the hint.
    fs::remove(r.folder / "transcript.json");
    controller->renameSpeaker("Speaker 1", "Ann", *store->recording(r.id));  // finds no file: no bump
    run();
    EXPECT_TRUE(detail->transcript().has_value());
    // An id that belongs to no recording shown. The file is already gone, so a view that read it
    // again would lose its transcript; that it still has one shows that the signal was ignored.
    controller->transcriptSaved.emit(Uuid::generate());
    run();
    EXPECT_TRUE(detail->transcript().has_value());
    controller->transcriptSaved.emit(r.id);
    run();
    // With its own id the view does read again. The missing file then counts as no transcript, and
    // the stale one is not kept.
    EXPECT_FALSE(detail->transcript().has_value());
    EXPECT_THAT(menuTexts(exportButton), ElementsAre("Transcribe first to export"));
}

TEST_F(LibraryWindowTest, ExportsWriteTheExactRenderingsAndAFailedWriteIsShown) {
    auto t = transcript({{"Speaker 1", "Grüße aus Zürich – “quoted”."}, {"Speaker 2", "שלום"}, {std::nullopt, "Ende."}},
                        {{"Speaker 1", "Dana"}});
    auto r = add("Q3 / Q4 plan", 3, t);
    auto window = openWindow();
    auto* detail = window->detailView();
    auto* exportButton = find<QToolButton>(detail, "exportButton");
    run();  // the transcript is read off the main thread
    ASSERT_TRUE(detail->transcript().has_value());
    // Taken from the store, since the Markdown export also needs the record, and the expected text
    // must be made from the one the window shows.
    const Recording shown = *store->recording(r.id);

    struct Case {
        const char* action;
        std::string expected;
        const char* extension;
    };
    // The expected contents come from the transcript's own rendering functions, so the files must
    // match them byte for byte. Umlauts, curly quotes and Hebrew in the text would show up a wrong
    // encoding.
    const Case cases[] = {
        {"exportTextAction", t.plainText(true), "txt"},
        {"exportMarkdownAction", t.markdown(shown), "md"},
        {"exportSubtitlesAction", t.srt(), "srt"},
    };
    for (const auto& c : cases) {
        fs::path target = dir / (std::string("export.") + c.extension);
        // The target exists already, so the export must replace the file; appending would leave
        // this text in front.
        std::ofstream(target) << "old content that is longer than nothing";
        dialogs->saveAnswers.push_back(target);
        menuAction(exportButton, c.action)->trigger();
        const auto& request = dialogs->saveRequests.back();
        // A slash would split the name into folders, so it becomes a dash: "Q3 / Q4 plan" is
        // offered as "Q3 - Q4 plan.txt".
        EXPECT_EQ(request.suggestedName, std::string("Q3 - Q4 plan.") + c.extension) << c.action;
        EXPECT_EQ(request.extension, c.extension);
        EXPECT_EQ(readFile(target), c.expected) << c.action;  // replaced, UTF-8
    }
    EXPECT_THAT(readFile(dir / "export.txt"), HasSubstr("[00:00] Dana: Grüße aus Zürich – “quoted”."));
    // The segments start 65 seconds apart, at 0, 65 and 130 seconds, hence [00:00], [01:05] and
    // [02:10]. "Speaker 2" was given no name and keeps its label, while "Speaker 1" appears as
    // Dana.
    EXPECT_THAT(readFile(dir / "export.txt"), HasSubstr("[01:05] Speaker 2: שלום"));
    EXPECT_TRUE(dialogs->messages.empty());

    // Cancelled: nothing written, nothing said.
    menuAction(exportButton, "exportTextAction")->trigger();
    // Three exports and the cancelled one make four requests. The queue of answers was empty,
    // which the dialog fake treats as a cancelled dialog.
    EXPECT_EQ(dialogs->saveRequests.size(), 4u);
    EXPECT_TRUE(dialogs->messages.empty());

    // A target that cannot be written: the reason is shown.
    dialogs->saveAnswers.push_back(dir / "no such folder" / "plan.srt");
    menuAction(exportButton, "exportSubtitlesAction")->trigger();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].first, "Export failed");
    EXPECT_THAT(dialogs->messages[0].second, HasSubstr("plan.srt"));
    // The message carries the system's reason as well as the file name, so the user can tell what
    // to put right.
    EXPECT_THAT(dialogs->messages[0].second, HasSubstr("No such file or directory"));
    // The export does not create missing folders on its way to failing.
    EXPECT_FALSE(fs::exists(dir / "no such folder"));

    // Copy Transcript: the plain text with timestamps, replacing the clipboard.
    menuAction(exportButton, "copyTranscriptAction")->trigger();
    ASSERT_EQ(desktop->copiedTexts.size(), 1u);
    EXPECT_EQ(desktop->copiedTexts[0], t.plainText(true));
    EXPECT_THAT(desktop->copiedTexts[0], HasSubstr("[02:10] Ende."));
}

TEST_F(LibraryWindowTest, ShowInFinderRevealsTheMediaFileElseTheFolder) {
    auto withMedia = add("With media", 3);
    auto without = add("Without media", 2);
    // Without a media file name there is no single file to point at, so the folder is revealed and
    // the player place stays hidden.
    change(without, [](Recording& r) { r.mediaFileName.reset(); });
    auto window = openWindow();

    struct Case {
        Recording recording;
        fs::path target;
        bool player;
    };
    const Case cases[] = {
        {withMedia, withMedia.folder / *withMedia.mediaFileName, true},
        {without, without.folder, false},
    };
    for (const auto& c : cases) {
        // Selecting puts another detail view in the pane, so the view and its button are fetched
        // again for each case.
        selection.selected.set(c.recording.id);
        auto* detail = window->detailView();
        ASSERT_EQ(detail->recording().id, c.recording.id);
        click(find<QPushButton>(detail, "revealButton"));
        EXPECT_EQ(desktop->revealedFiles.back(), c.target);
        EXPECT_EQ(detail->playerSlot()->isVisible(), c.player);
    }
}

TEST_F(LibraryWindowTest, ReturnInTheTitleFieldRenamesAndOnlyReturn) {
    auto r = add("Old title", 3, transcript({{std::nullopt, "Text."}}));
    auto window = openWindow();
    auto* detail = window->detailView();
    auto* field = find<QLineEdit>(detail, "titleField");
    EXPECT_EQ(field->text(), QStringLiteral("Old title"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Title"));

    field->selectAll();
    QTest::keyClicks(field, "  Budget talk  ");
    // QLineEdit reports the end of editing when it loses the focus as well as on Return, so a
    // rename tied to that signal would show up here.
    find<QLineEdit>(window.get(), "searchField")->setFocus();  // leaving the field renames nothing
    EXPECT_EQ(store->recording(r.id)->title, "Old title");

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    // The spaces around the title are cut off for the record only; the field is not rewritten
    // under the user's hands.
    EXPECT_EQ(store->recording(r.id)->title, "Budget talk");
    EXPECT_EQ(field->text(), QStringLiteral("  Budget talk  "));  // kept as typed
    EXPECT_EQ(window->detailView(), detail);
    EXPECT_THAT(listedTitles(*window), ElementsAre("Budget talk"));
    // The title is also part of the Markdown file in the recording's folder, so a rename has to
    // write that file anew.
    EXPECT_THAT(readFile(r.folder / "Transcript.md"), HasSubstr("Budget talk"));

    // A blank title saves nothing.
    field->selectAll();
    QTest::keyClicks(field, "   ");
    QTest::keyClick(field, Qt::Key_Return);
    // Only spaces were typed, which leaves nothing after trimming, so the record keeps its former
    // title.
    EXPECT_EQ(store->recording(r.id)->title, "Budget talk");
}

TEST_F(LibraryWindowTest, CopyToDriveRunsAsATaskAndItsOutcomeArrivesThroughTheRecord) {
    fs::create_directories(driveRoot);
    auto r = add("Board meeting", 3, transcript({{std::nullopt, "Text."}}));
    auto window = openWindow();
    auto* detail = window->detailView();
    auto* drive = find<QPushButton>(detail, "driveButton");
    EXPECT_EQ(drive->text(), QStringLiteral("Copy to Google Drive"));
    click(drive);
    // The click has only started the task. The button's handler gets no result back, so nothing
    // may be marked as copied yet.
    EXPECT_FALSE(store->recording(r.id)->driveSyncedAt.has_value());
    finishEverything();
    EXPECT_TRUE(store->recording(r.id)->driveSyncedAt.has_value());
    // The button follows driveSyncedAt in the stored record, and the open view must pick that
    // change up by itself.
    EXPECT_EQ(drive->text(), QStringLiteral("Re-sync Drive"));
    EXPECT_TRUE(fs::exists(driveRoot / "Murmelode"));
}

TEST_F(LibraryWindowTest, ThePlayerPlaceAnnouncesItsMediaAndPlaybackPausesOnLeaving) {
    auto r = add("Playable", 3);
    // The controller's start-up is over before the record says it is being saved.
    makeController();
    run();
    // Not ready yet, so the view opens with the player place hidden and the moment it appears can
    // be caught.
    change(r, [](Recording& x) { x.state = P::processing; });
    selection.selected.set(r.id);
    auto window = openWindow();
    auto* detail = window->detailView();
    std::vector<fs::path> loaded;
    int pauses = 0;
    // Both callbacks are set while the player place is still hidden; set later, they would miss
    // the first showing.
    detail->setOnPlayerShown([&](const fs::path& media) { loaded.push_back(media); });
    detail->setOnPausePlayback([&] { ++pauses; });
    EXPECT_FALSE(detail->playerSlot()->isVisible());
    change(r, [](Recording& x) { x.state = P::ready; });
    EXPECT_TRUE(detail->playerSlot()->isVisible());
    // The media is announced with its full path, at the change to ready and not when the view is
    // built.
    EXPECT_THAT(loaded, ElementsAre(r.folder / *r.mediaFileName));
    change(r, [](Recording& x) { x.title = "Still playable"; });
    EXPECT_EQ(loaded.size(), 1u);  // shown once, not again for each change

    auto other = add("Other", 1);
    selection.selected.set(other.id);
    // Exactly one pause, and it comes from leaving the recording: neither the change to ready nor
    // the renaming asked for one.
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(window->detailView()->recording().id, other.id);
}

}  // namespace
