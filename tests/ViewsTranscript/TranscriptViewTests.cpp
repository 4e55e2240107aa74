// The transcript section over the real controller and the fake player: the
// section's states, click-to-play, renaming through the popover, right-to-left
// rows, and a highlight that repaints only the rows it changes.

#include "Views/Library/TranscriptView.h"

#include "Control/AppController.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Text.h"
#include "Views/Library/PlayerModel.h"
#include "support/FakeMediaPlayer.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace murmelode {
namespace {

using namespace murmelode::test;
using Library::SegmentListModel;
using Library::TranscriptSection;

// Exercises TranscriptView over the real controller and a PlayerModel with a fake player, from the
// section's states and renames to the layout of very long transcripts. setTranscript() hands the
// view its data; the segment model then supplies the rows, and the delegate measures and paints
// them, with live widgets for an opened row. A saved rename changes the controller's transcript
// revision, on which the view made by hosted() is given the file read anew. Playback moves only as
// the executor advances, so a test steps the time and then looks at seeks, highlighted rows or
// repaints.
TranscriptSegment segment(double start, double end, std::optional<std::string> speaker, std::string text) {
    // Only the times, the speaker and the text are filled in; the tests find segments by row.
    TranscriptSegment s;
    s.start = start;
    s.end = end;
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    return s;
}

// The fake player shares the fixture's executor, so advancing it moves playback together with the
// other queued work.
class TranscriptViewTest : public ViewTest {
protected:
    TranscriptViewTest() {
        auto player = std::make_unique<FakeMediaPlayer>(exec);
        fake = player.get();
        // Nine hours, 32,400 seconds, so that the longest transcript here, 10,000 segments of 3
        // seconds or 30,000 seconds, fits inside the file.
        fake->media[media] = 3600 * 9;
        model = std::make_unique<PlayerModel>(std::move(player));
        model->load(media);
        // The load completes only when the executor moves, so the player is ready before a test
        // body starts.
        exec->advanceBy(1);
    }

    // The times hold the cases the highlight needs: segments that touch at 4, a gap from 8 to 9,
    // and an overlap from 11.5 to 12.
    static Transcript meeting() {
        Transcript t;
        t.engine = "Deepgram";
        t.segments = {segment(0, 4, "Speaker 1", "Good morning, everyone."),
                      segment(4, 8, "Speaker 2", "Morning! Shall we start?"),
                      segment(9, 12, "Speaker 1", "Yes, the first item is the budget."),
                      segment(11.5, 14, "Speaker 2", "I have the numbers here.")};
        return t;
    }

    // A ready recording in the library with a saved transcript.
    Recording transcribed(const Transcript& transcript) {
        // The state is written to recording.json and reloaded before the transcript is saved, so
        // the record returned at the end is the store's own reading of the disk.
        auto written = writeReadyRecord("Meeting");
        written.transcriptState = TranscriptState::done;
        std::ofstream(written.folder / "recording.json") << encodeRecording(written);
        store->reload();
        store->saveTranscript(transcript, written);
        return *store->recording(written.id);
    }

    // The view as the detail view hosts it: handed the transcript read from disk
    // at first and after each revision.
    std::unique_ptr<TranscriptView> hosted(const Recording& r) {
        auto view = std::make_unique<TranscriptView>(controller, r, *model);
        // The callback below needs a plain pointer. It stays right when the unique_ptr is
        // returned, as moving that does not move the view.
        TranscriptView* raw = view.get();
        raw->setTranscript(RecordingStore::loadTranscript(r));
        // Stands in for the detail view: without it a rename would reach the disk but not this
        // view. The recording is captured by value, because the callback outlives this call.
        onChange(raw, controller->transcriptRevision.changed(),
                 [raw, r] { raw->setTranscript(RecordingStore::loadTranscript(r)); });
        raw->resize(640, 480);
        raw->show();
        QApplication::processEvents();
        return view;
    }

    template <typename T>
    static T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Matches the original label kept in a property, not the title, which a rename changes. A
    // label without a visible chip is a test failure and gives null.
    static TitledButton* chip(TranscriptView& view, const std::string& label) {
        for (auto* c : view.findChildren<TitledButton*>(QStringLiteral("speakerChip")))
            if (c->property("speakerLabel").toString().toStdString() == label && c->isVisible()) return c;
        ADD_FAILURE() << "no chip " << label;
        return nullptr;
    }
    // The live widgets of a row (its persistent editor), after opening it.
    static QWidget& liveRow(TranscriptView& view, int row) {
        // Opening the row creates the editor that indexWidget() returns; a row that is only
        // painted has none.
        view.openRow(row);
        QWidget* editor = view.segmentList()->indexWidget(view.segments()->index(row));
        EXPECT_NE(editor, nullptr) << "row " << row;
        // Returns a reference, so a missing editor falls back to the view itself. The failure is
        // already recorded, and the test goes on without a null reference.
        return editor ? *editor : static_cast<QWidget&>(view);
    }
    static std::vector<std::string> chipTitles(TranscriptView& view) {
        std::vector<std::string> titles;
        for (auto* c : view.findChildren<TitledButton*>(QStringLiteral("speakerChip")))
            if (c->isVisibleTo(&view)) titles.push_back(c->title().toStdString());
        return titles;
    }
    // Collects the rows announced by dataChanged since the last call. A signal names a first and a
    // last row, so one from 2 to 4 adds 2, 3 and 4. The spy is cleared at the end, so the next
    // call sees only newer signals.
    static std::set<int> rowsOf(QSignalSpy& spy) {
        std::set<int> rows;
        for (const auto& call : spy) {
            const auto from = call.at(0).toModelIndex().row(), to = call.at(1).toModelIndex().row();
            for (int r = from; r <= to; ++r) rows.insert(r);
        }
        spy.clear();
        return rows;
    }

    // Paints and lets measured heights come back, until the list stops changing.
    static void settle(QWidget& window) {
        // A measured height shifts the rows below it and can bring others into view, which are
        // then measured in turn, so one pass is not enough. The loop is a fixed 20 rounds and does
        // not detect that the list has come to rest.
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            window.grab();
            QApplication::processEvents();
        }
    }

    const std::filesystem::path media = "/library/Meeting/Meeting.m4a";
    FakeMediaPlayer* fake = nullptr;
    std::unique_ptr<PlayerModel> model;
};

TEST_F(TranscriptViewTest, TheSectionShowsTheTranscriptNothingOrTheEmptyState) {
    makeController();
    struct Case {
        bool loaded;
        TranscriptState state;
        TranscriptSection shown;
    };
    // A loaded transcript shows whatever the state is. Without one, "running" shows neither part,
    // as a transcript is on its way, and the other states show the empty state, "done" included.
    const Case cases[] = {
        {true, TranscriptState::running, TranscriptSection::transcript},
        {true, TranscriptState::none, TranscriptSection::transcript},
        {false, TranscriptState::running, TranscriptSection::nothing},
        {false, TranscriptState::none, TranscriptSection::emptyState},
        {false, TranscriptState::done, TranscriptSection::emptyState},
        {false, TranscriptState::failed, TranscriptSection::emptyState},
    };
    // A default recording is enough, as the view is handed its state and transcript directly and
    // reads nothing from the disk here.
    Recording r;
    TranscriptView view(controller, r, *model);
    view.resize(600, 400);
    view.show();
    auto* content = child<QWidget>(view, "transcriptContent");
    auto* empty = child<QWidget>(view, "transcriptEmptyState");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        r.transcriptState = c.state;
        view.setRecording(r);
        view.setTranscript(c.loaded ? std::optional<Transcript>(meeting()) : std::nullopt);
        EXPECT_EQ(view.section(), c.shown);
        // isVisible() is true only inside a shown window, which is why the view is shown before
        // the loop.
        EXPECT_EQ(content->isVisible(), c.shown == TranscriptSection::transcript);
        EXPECT_EQ(empty->isVisible(), c.shown == TranscriptSection::emptyState);
    }

    // The empty state names the provider, following the settings at once.
    auto* description = child<QLabel>(view, "emptyTranscriptDescription");
    EXPECT_EQ(child<QLabel>(view, "emptyTranscriptTitle")->text(), QStringLiteral("No transcript yet"));
    controller->settings().provider.set(TranscriptionProvider::assemblyAI);
    EXPECT_EQ(description->text(), QStringLiteral("Click Transcribe to create one with AssemblyAI."));
    EXPECT_EQ(description->textFormat(), Qt::PlainText);

    // Speakers and engine as plain text; no speakers: no bar and no speaker lines.
    Transcript marked;
    // Tags in the engine's name and in the text must appear as typed; a label that guessed its
    // format would turn them into bold and italics.
    marked.engine = "<b>Engine</b>";
    marked.segments = {segment(0, 1, std::nullopt, "<i>not markup</i>")};
    view.setTranscript(marked);
    EXPECT_EQ(child<QLabel>(view, "engineLine")->text(), QStringLiteral("· <b>Engine</b>"));
    EXPECT_EQ(child<QLabel>(view, "engineLine")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(child<QWidget>(view, "speakersBar")->isVisible());
    EXPECT_FALSE(view.segments()->content(0).speakerLine);
    auto* text = child<QLabel>(liveRow(view, 0), "segmentText");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<i>not markup</i>"));
    // The label is not created at all for a segment without a speaker, rather than left empty.
    EXPECT_EQ(liveRow(view, 0).findChild<QLabel*>(QStringLiteral("speakerLine")), nullptr);

    // No segments: the heading alone.
    Transcript none;
    // A transcript without segments still counts as a transcript, so the empty state with its
    // offer to create one stays away.
    none.engine = "Deepgram";
    view.setTranscript(none);
    EXPECT_EQ(view.section(), TranscriptSection::transcript);
    EXPECT_FALSE(child<QWidget>(view, "speakersBar")->isVisible());
    EXPECT_EQ(view.segments()->rowCount(), 0);
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(TranscriptViewTest, ATimestampClickSeeksToTheSegmentAndPlays) {
    makeController();
    auto view = hosted(transcribed(meeting()));
    QListView* list = view->segmentList();
    ASSERT_FALSE(model->isPlaying.get());

    // The live row under the mouse: its timestamp button.
    const QRect row1 = list->visualRect(view->segments()->index(1));
    // Moving the mouse over a row is what makes it live, so its index is checked before the test
    // opens the row itself.
    QTest::mouseMove(list->viewport(), row1.center());
    QApplication::processEvents();
    EXPECT_EQ(view->delegate()->liveRow(), 1);
    auto* stamp = child<TitledButton>(liveRow(*view, 1), "timestampButton");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->title(), QStringLiteral("00:04"));
    EXPECT_EQ(stamp->toolTip(), QStringLiteral("Play from here"));
    stamp->click();
    EXPECT_TRUE(model->isPlaying.get());  // at once, before the next tick
    EXPECT_DOUBLE_EQ(model->currentTime.get(), 4);
    ASSERT_FALSE(fake->seeks.empty());
    EXPECT_DOUBLE_EQ(fake->seeks.back(), 4);
    // The highlight follows the playback time, so the executor has to move before row 1, from 4 to
    // 8, is current.
    exec->advanceBy(1);
    EXPECT_TRUE(view->segments()->isCurrent(1));

    // A painted row's timestamp works too, while playing.
    view->openRow(-1);
    const QRect row2 = list->visualRect(view->segments()->index(2));
    // The geometry is relative to the row's own top left corner, so the row's place in the
    // viewport is added for the click. With no row open, the click goes to the list's viewport and
    // not to a button.
    const auto g = Library::segmentRowGeometry(view->segments()->content(2), row2.width());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row2.topLeft() + g.timestamp.center());
    EXPECT_DOUBLE_EQ(fake->seeks.back(), 9);
    EXPECT_TRUE(model->isPlaying.get());
    // A click on the text beside it does not seek.
    const auto seeks = fake->seeks.size();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row2.topLeft() + g.text.center());
    EXPECT_EQ(fake->seeks.size(), seeks);
}

TEST_F(TranscriptViewTest, AssistiveToolsReadEachSegmentAndPressItsTimestamp) {
    makeController();
    auto view = hosted(transcribed(meeting()));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->segmentList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 4);

    struct Row {
        int row;
        const char* text;
        const char* stamp;
        double start;
    };
    // The last row starts at 11.5: its label drops the fraction and reads 00:11, while the seek
    // must go to the exact 11.5.
    const Row rows[] = {{1, "Morning! Shall we start?", "00:04", 4}, {3, "I have the numbers here.", "00:11", 11.5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        QAccessibleInterface* item = list->child(r.row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(r.text));
        // Parent and index have to agree with the child lookup, so that a tool can walk from the
        // list to an item and back.
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), r.row);
        ASSERT_EQ(item->childCount(), 1);
        QAccessibleInterface* stamp = item->child(0);
        ASSERT_NE(stamp, nullptr);
        EXPECT_EQ(stamp->role(), QAccessible::Button);
        EXPECT_EQ(stamp->text(QAccessible::Name), QString::fromUtf8(r.stamp));
        EXPECT_EQ(stamp->text(QAccessible::Description), QStringLiteral("Play from here"));
        // The button must lie within its item and on screen, or a tool would point at the wrong
        // place.
        EXPECT_TRUE(item->rect().contains(stamp->rect()));
        EXPECT_FALSE(stamp->state().offscreen);
        auto* action = stamp->actionInterface();
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        action->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(model->isPlaying.get());
        ASSERT_FALSE(fake->seeks.empty());
        EXPECT_DOUBLE_EQ(fake->seeks.back(), r.start);
        // Pauses again, so that the next row's check of isPlaying proves its own press and not the
        // one before.
        model->toggle();
        exec->runUntilIdle();
    }

    // A new transcript: the items follow it.
    Transcript shorter;
    shorter.engine = "Deepgram";
    shorter.segments = {segment(30, 31, std::nullopt, "Only one.")};
    view->setTranscript(shorter);
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("Only one."));
    EXPECT_EQ(list->child(0)->child(0)->text(QAccessible::Name), QStringLiteral("00:30"));
    // An index past the end gives null, also for a row that existed in the longer transcript.
    EXPECT_EQ(list->child(1), nullptr);
}

TEST_F(TranscriptViewTest, RenamingThroughThePopoverRewritesTheTranscriptAndShowsTheTrimmedName) {
    makeController();
    const Recording r = transcribed(meeting());
    auto view = hosted(r);
    auto* popover = child<QWidget>(*view, "renamePopover");
    auto* field = child<QLineEdit>(*popover, "renameField");
    auto* title = child<QLabel>(*popover, "renameTitle");
    auto* save = child<QPushButton>(*popover, "renameSaveButton");
    EXPECT_EQ(chipTitles(*view), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
    // Short names show whole: no ellipsis, so no tooltip.
    for (auto* c : view->findChildren<TitledButton*>(QStringLiteral("speakerChip")))
        if (c->isVisible()) EXPECT_EQ(c->toolTip(), QString()) << c->title().toStdString();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Name"));

    struct Case {
        const char* typed;
        const char* shown;
        bool byReturn;
    };
    // The file keeps what was typed, and only the display trims it: the first name is stored with
    // its spaces and tab and shown as "Dana Levi". An empty name is stored empty, and the chip
    // falls back to the label "Speaker 2".
    const Case cases[] = {{"  Dana Levi \t", "Dana Levi", false}, {"Avi", "Avi", true}, {"", "Speaker 2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        chip(*view, "Speaker 2")->click();
        ASSERT_TRUE(popover->isVisible());
        field->selectAll();
        // Clears the field by hand, which matters for the empty name, where no typed letter would
        // replace the selection.
        QTest::keyClick(field, Qt::Key_Backspace);
        // Tab would move the focus: typed letters, the tab inserted.
        QString typed = QString::fromUtf8(c.typed);
        const bool tab = typed.endsWith('\t');
        // The letters before the tab are typed as keys, and the tab is then inserted into the
        // field directly.
        QTest::keyClicks(field, tab ? typed.chopped(1) : typed);
        if (tab) field->insert(QStringLiteral("\t"));
        if (c.byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            save->click();
        run();
        EXPECT_FALSE(popover->isVisible());
        EXPECT_FALSE(view->rename().editing());

        // Read from the disk again, so the check covers the saved file and not only what the view
        // holds.
        auto stored = RecordingStore::loadTranscript(r);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->speakerNames.at("Speaker 2"), c.typed);  // untrimmed
        EXPECT_EQ(chipTitles(*view), (std::vector<std::string>{"Speaker 1", c.shown}));
        // Rows 1 and 3 belong to the same speaker, so one rename has to change both, while row 0
        // keeps its own name.
        EXPECT_EQ(view->segments()->content(1).speakerLine, c.shown);
        EXPECT_EQ(view->segments()->content(3).speakerLine, c.shown);
        EXPECT_EQ(view->segments()->content(0).speakerLine, "Speaker 1");

        // Reopened: the label in the title, the trimmed name in the field.
        chip(*view, "Speaker 2")->click();
        EXPECT_EQ(title->text(), QStringLiteral("Rename Speaker 2"));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
        popover->hide();  // dismissed: nothing renamed
        EXPECT_FALSE(view->rename().editing());
    }

    // Two chips: opening the second moves the one popover there.
    const auto revision = controller->transcriptRevision();
    chip(*view, "Speaker 1")->click();
    EXPECT_EQ(title->text(), QStringLiteral("Rename Speaker 1"));
    // The popover is still open for the first chip at this click, so it has to change speaker
    // without being closed in between.
    chip(*view, "Speaker 2")->click();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Rename Speaker 2"));
    EXPECT_TRUE(view->rename().isOpen("Speaker 2"));
    EXPECT_FALSE(view->rename().isOpen("Speaker 1"));
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("renamePopover")).size(), 1);
    popover->hide();
    run();
    // The revision noted before the two chips were clicked is unchanged, so neither moving the
    // popover nor dismissing it saved a name.
    EXPECT_EQ(controller->transcriptRevision(), revision);
}

TEST_F(TranscriptViewTest, RightToLeftTextIsAlignedRightWithTheTimestampStillOnTheLeft) {
    makeController();
    struct Case {
        const char* text;
        bool right;
    };
    // The first letter with a direction decides. Digits have none, so "12" before Hebrew words
    // gives right to left and "3" before English words left to right; an empty text counts as left
    // to right.
    const Case cases[] = {{"שלום לכולם, נתחיל", true},
                          {"12 אנשים הגיעו", true},
                          {"مرحبا بالجميع", true},
                          {"Hello everyone", false},
                          {"", false},
                          {"3 items first", false}};
    Transcript t;
    t.engine = "Deepgram";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        t.segments.push_back(segment(i * 5.0, i * 5.0 + 4, "Speaker 1", cases[i].text));
    Recording r;
    TranscriptView view(controller, r, *model);
    view.resize(640, 480);
    view.show();
    view.setTranscript(t);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(view.segments()->content(i).rightToLeft, cases[i].right);
        QWidget& row = liveRow(view, i);
        auto* text = child<QLabel>(row, "segmentText");
        auto* speaker = child<QLabel>(row, "speakerLine");
        auto* stamp = child<TitledButton>(row, "timestampButton");
        // Stops here if a widget is missing, as the lines below dereference all three.
        ASSERT_TRUE(text && speaker && stamp);
        EXPECT_EQ(bool(text->alignment() & Qt::AlignRight), cases[i].right);
        EXPECT_EQ(bool(speaker->alignment() & Qt::AlignRight), cases[i].right);
        // The paragraph runs right to left too, so a trailing full stop sits at the left end.
        EXPECT_EQ(text->layoutDirection(), cases[i].right ? Qt::RightToLeft : Qt::LeftToRight);
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_LT(stamp->geometry().right(), text->geometry().left());  // timestamp stays leading
        // The same left edge of 8 for every case, so the timestamps form one column whatever the
        // text's direction.
        EXPECT_EQ(stamp->geometry().left(), 8);
    }
}

TEST_F(TranscriptViewTest, ATickRepaintsOnlyTheRowsWhoseHighlightChanged) {
    makeController();
    auto view = hosted(transcribed(meeting()));
    // dataChanged is the signal that makes the list repaint rows, so counting its rows shows what
    // a tick would redraw.
    QSignalSpy spy(view->segments(), &QAbstractItemModel::dataChanged);
    // Rows: 0 [0, 4), 1 [4, 8), gap, 2 [9, 12), 3 [11.5, 14).
    model->seek(0, true);
    struct Step {
        double advance;
        std::set<int> repainted;
        std::set<int> current;
    };
    // The steps stand at 0, 1, 4, 8, 9, 11.5 and 12 seconds. A segment includes its start but not
    // its end: at 8 row 1 goes dark with nothing after it, at 11.5 rows 2 and 3 are both lit, and
    // at 12 only row 3 remains. The repainted rows are those that differ from the step before.
    const Step steps[] = {
        {0, {0}, {0}}, {1, {}, {0}},  {3, {0, 1}, {1}},  // exactly at 4: the next row only
        {4, {1}, {}},  {1, {2}, {2}}, {2.5, {3}, {2, 3}}, {0.5, {2}, {3}},
    };
    double t = 0;
    for (const Step& s : steps) {
        t += s.advance;
        SCOPED_TRACE(t);
        exec->advanceBy(s.advance);
        EXPECT_EQ(rowsOf(spy), s.repainted);
        std::set<int> current;
        for (int row = 0; row < 4; ++row)
            if (view->segments()->isCurrent(row)) current.insert(row);
        EXPECT_EQ(current, s.current);
    }
    // Paused inside a segment: nothing highlighted; further time changes repaint nothing.
    model->toggle();
    exec->runUntilIdle();
    EXPECT_EQ(rowsOf(spy), std::set<int>{3});
    model->seek(5, false);
    // Second 5 lies inside row 1, which would light up if the highlight did not also depend on
    // playing.
    exec->runUntilIdle();
    EXPECT_TRUE(rowsOf(spy).empty());
}

TEST_F(TranscriptViewTest, TenThousandSegmentsOpenPaintOnlyTheRowsInViewAndFollowThePlayhead) {
    makeController();
    Transcript t;
    t.engine = "Deepgram";
    // Segments of 3 seconds without gaps: row i starts at 3 * i, so a time gives its row directly.
    for (int i = 0; i < 10000; ++i)
        t.segments.push_back(segment(i * 3.0, i * 3.0 + 3, "Speaker " + std::to_string(i % 3 + 1),
                                     "Segment number " + std::to_string(i) + " of a long meeting."));
    Recording r;
    QScrollArea column;
    column.setWidgetResizable(true);
    // The scroll area takes ownership in setWidget(), so the view is not deleted here.
    auto* view = new TranscriptView(controller, r, *model);
    column.setWidget(view);
    column.resize(700, 500);
    column.show();
    view->setTranscript(t);
    settle(column);
    QListView* list = view->segmentList();
    // The list is as tall as all its rows together, and the column around it does the scrolling. A
    // list height that differs from the delegate's total would cut off the end or leave blank
    // space.
    EXPECT_EQ(list->height(), view->delegate()->totalHeight());
    EXPECT_GT(list->height(), 10000 * 30);

    // Resets the count, so that only the single grab below is measured and not the painting done
    // while settling.
    view->delegate()->resetPaintedRows();
    column.grab();
    EXPECT_GT(view->delegate()->paintedRows(), 0);
    // Rows average more than 30 pixels and the column is 500 high, so fewer than 20 fit; 40 leaves
    // some room and is still far below 10,000.
    EXPECT_LT(view->delegate()->paintedRows(), 40);
    // Only the rows in view were measured, each exactly; the rest are estimates.
    const auto measuredExactly = [&] {
        // Goes through all rows and, for each one marked as measured, compares its height in the
        // list with a fresh calculation at the present width. A height kept from an earlier width
        // would fail here.
        std::set<int> rows;
        for (int row = 0; row < 10000; ++row) {
            if (!view->delegate()->isMeasured(row)) continue;
            rows.insert(row);
            EXPECT_EQ(list->visualRect(view->segments()->index(row)).height(),
                      Library::segmentRowGeometry(view->segments()->content(row), list->viewport()->width()).height)
                << row;
        }
        return rows;
    };
    auto measured = measuredExactly();
    EXPECT_FALSE(measured.empty());
    EXPECT_LT(measured.size(), 40u);
    // The highest measured row is near the top too, so no row far below the visible part was
    // measured.
    EXPECT_LT(*measured.rbegin(), 40);

    // Scrolled to the middle and narrowed: the rows in view there are measured at the new width.
    column.verticalScrollBar()->setValue(column.verticalScrollBar()->maximum() / 2);
    column.resize(520, 500);
    // Narrowing changes how the text wraps, so the earlier heights no longer hold, and the total
    // has to be settled again with the column in the middle.
    settle(column);
    EXPECT_EQ(list->height(), view->delegate()->totalHeight());
    measured = measuredExactly();
    EXPECT_FALSE(measured.empty());
    EXPECT_LT(measured.size(), 40u);
    // The rows near the top were measured at the old width. Had those results been kept, the
    // smallest row here would be below 40.
    EXPECT_GT(*measured.begin(), 3000);
    // Back to the top, so that any value above 0 after the wheel event comes from the wheel.
    column.verticalScrollBar()->setValue(0);
    settle(column);

    // The wheel over the rows scrolls the host's column: the list has no scrolling of its own.
    const QPoint at = list->viewport()->mapFromGlobal(column.viewport()->mapToGlobal(QPoint(300, 300)));
    // An angle of -120 is one notch towards the user, which scrolls down. The event is sent to the
    // list's own viewport, so it must be passed on for the column to move.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_GT(column.verticalScrollBar()->value(), 0);

    QSignalSpy spy(view->segments(), &QAbstractItemModel::dataChanged);
    // Second 15,001 lies in row 5000, which runs from 15,000 to 15,003. Two seconds later the time
    // is exactly the start of row 5001, so both rows change.
    model->seek(5000 * 3.0 + 1, true);
    exec->runUntilIdle();
    // Nothing was lit before the jump, so a single row is repainted, however far the playhead
    // went.
    EXPECT_EQ(rowsOf(spy), std::set<int>{5000});
    exec->advanceBy(2);
    EXPECT_EQ(rowsOf(spy), (std::set<int>{5000, 5001}));
    EXPECT_TRUE(view->segments()->isCurrent(5001));
    EXPECT_FALSE(view->segments()->isCurrent(5000));
}

TEST_F(TranscriptViewTest, AOneMegabyteSegmentIsLaidOutOffTheMainThreadAndPaintedLineByLine) {
    makeController();
    Transcript t;
    t.engine = "Deepgram";
    // Grows past 1 << 20, that is 1,048,576 bytes, in one segment without a line break.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "words of one very long segment ";
    t.segments = {segment(0, 3600, "Speaker 1", huge), segment(3600, 3604, "Speaker 2", "After it.")};
    Recording r;
    QScrollArea column;
    column.setWidgetResizable(true);
    auto* view = new TranscriptView(controller, r, *model);
    // The layout jobs wait here instead of in the thread pool.
    std::vector<std::function<void()>> jobs;
    // Keeps each layout job in a list, so the test decides when it runs and can change the width
    // or the transcript in between. It is set before the transcript is, as the first layout is
    // asked for while the view settles.
    view->delegate()->setLargeTextRunner([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    column.setWidget(view);
    column.resize(700, 500);
    column.show();
    view->setTranscript(t);
    settle(column);
    QListView* list = view->segmentList();

    // Shown at once with an estimated height, its layout asked for once.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(view->delegate()->isLaidOut(0));
    EXPECT_FALSE(view->delegate()->isMeasured(0));
    // The height of row 0, taken as the distance between the tops of rows 0 and 1.
    const int estimated =
        list->visualRect(view->segments()->index(1)).top() - list->visualRect(view->segments()->index(0)).top();
    EXPECT_GT(estimated, 1000);
    // Its live widgets hold no copy of the text; the timestamp still plays from there.
    QWidget& live = liveRow(*view, 0);
    // A label with a megabyte of text would have to lay it out on the main thread, which the
    // separate job is there to avoid.
    EXPECT_EQ(live.findChild<QLabel*>(QStringLiteral("segmentText")), nullptr);
    child<TitledButton>(live, "timestampButton")->click();
    EXPECT_TRUE(model->isPlaying.get());
    view->openRow(-1);

    // Laid out (here on this thread): the exact height, and only lines in view are painted.
    auto job = std::move(jobs.front());
    // Emptied after the job is taken out, so that a later count of 1 means one new request.
    jobs.clear();
    job();
    // The finished layout changes the row's height, and settling lets the list take it over before
    // the exact values are compared.
    settle(column);
    EXPECT_TRUE(view->delegate()->isLaidOut(0));
    EXPECT_TRUE(view->delegate()->isMeasured(0));
    // (The list's own item rectangles stop at 32767 px: the next row's place tells the height.)
    const auto rowHeight = [&] {
        return list->visualRect(view->segments()->index(1)).top() - list->visualRect(view->segments()->index(0)).top();
    };
    const int exact = rowHeight();
    EXPECT_EQ(exact, view->delegate()->geometry(0, list->viewport()->width()).height);
    EXPECT_EQ(list->height(), view->delegate()->totalHeight());
    EXPECT_GT(exact, 10000);
    // Counts dark pixels on a grid of every fourth pixel, from x = 90 and y = 40 on, as a plain
    // sign that text was painted. It tells text from a blank area but not which text it is.
    const auto inked = [&] {
        const QImage shot = column.grab().toImage();
        int dark = 0;
        for (int y = 40; y < shot.height(); y += 4)
            for (int x = 90; x < shot.width() - 20; x += 4) dark += qGray(shot.pixel(x, y)) < 128;
        return dark;
    };
    EXPECT_GT(inked(), 100);  // text on screen
    // Also far down the row, past what the list keeps of an item's height.
    column.verticalScrollBar()->setValue(100000);
    // 100,000 lies well past 32,767, where the list's rectangle for the row ends, so lines here
    // appear only if painting does not rely on that rectangle.
    settle(column);
    EXPECT_GT(inked(), 100);
    column.verticalScrollBar()->setValue(0);

    // A new width: one new layout, and a result for the old width is not used.
    column.resize(500, 500);
    settle(column);
    ASSERT_EQ(jobs.size(), 1u);
    // The layout made for the wider column no longer counts, so the row is back to waiting for a
    // result.
    EXPECT_FALSE(view->delegate()->isLaidOut(0));
    job = std::move(jobs.front());
    jobs.clear();
    // The width changes again while the job for 500 is still held, so its result is already out of
    // date when it arrives.
    column.resize(560, 500);
    settle(column);
    job();  // laid out at 500, now too narrow: asked again for 560
    settle(column);
    // One request in all for the width of 560, and the outdated result has not marked the row as
    // laid out.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(view->delegate()->isLaidOut(0));
    jobs.front()();
    jobs.clear();
    settle(column);
    EXPECT_TRUE(view->delegate()->isLaidOut(0));
    // The height in use belongs to the present width and not to either of the two before.
    EXPECT_EQ(rowHeight(), view->delegate()->geometry(0, list->viewport()->width()).height);

    // Another transcript meanwhile: a late layout of the old one is dropped.
    column.resize(600, 500);
    settle(column);
    ASSERT_EQ(jobs.size(), 1u);
    // Held back once more, this time until the text it was started for has been replaced.
    job = std::move(jobs.front());
    jobs.clear();
    Transcript small;
    small.engine = "Deepgram";
    small.segments = {segment(0, 1, std::nullopt, "Short.")};
    view->setTranscript(small);
    // Runs after row 0 has become a different segment. Taking its result would give the one short
    // row the height of the megabyte text.
    job();
    settle(column);
    EXPECT_EQ(view->segments()->rowCount(), 1);
    // The list is as tall as the new transcript's single row needs, so nothing of the late layout
    // went into the total.
    EXPECT_EQ(list->height(), view->delegate()->totalHeight());
}

}  // namespace
}  // namespace murmelode
