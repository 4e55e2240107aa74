// The detail view's transcript and renames over the real controller and store:
// transcripts read off the main thread with only the latest read shown, and
// renames that could not be written keep the stored names and say why.

#include "Control/AppController.h"
#include "Core/RecordingStore.h"
#include "Views/Components/Text.h"
#include "Views/Library/RecordingDetailView.h"
#include "Views/Library/TranscriptView.h"
#include "support/FileSizeLimit.h"
#include "support/TestGate.h"
#include "support/ViewHarness.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace murmelode {
namespace {

using namespace murmelode::test;
using Library::TranscriptSection;

// Drives a RecordingDetailView over the real controller and store, to check which transcript ends
// up on screen and what a failed rename leaves behind. A test saves a recording with the
// two-speaker transcript, opens the view on it, acts through the controller or the widgets, and
// calls run() before it looks at transcript results, because a read reaches the view as queued
// work. One test holds back the first read with a gate so that the second overtakes it. The rename
// tests make writes fail with a file-size limit or a deleted folder.
Transcript twoSpeakers() {
    Transcript t;
    t.engine = "Deepgram";
    t.segments = {TranscriptSegment{Uuid::generate(), 0, 4, "Speaker 1", "Good morning."},
                  TranscriptSegment{Uuid::generate(), 4, 8, "Speaker 2", "Morning!"}};
    return t;
}

// Reads the file at the call, as a slow disk would, and hands the result over
// only once `gate` opens (when given).
Task<std::optional<Transcript>> readThenWait(std::shared_ptr<Executor>, Recording recording, TestGate* gate) {
    // The read comes before the wait, so a held result keeps the names from before a rename.
    // Reading after the gate opened would return the new names, and a late result could not be
    // told from a current one.
    auto transcript = RecordingStore::loadTranscript(recording);
    if (gate) co_await gate->wait();
    co_return transcript;
}

class DetailTranscriptTest : public ViewTest {
protected:
    // Puts the "done" state into recording.json on disk and reloads, so the store learns it by
    // reading the file, and only then saves the transcript. The caller gets the store's own record
    // from after these steps, not the local `written`.
    Recording transcribed(const std::string& name, const Transcript& transcript) {
        auto written = writeReadyRecord(name);
        written.transcriptState = TranscriptState::done;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // reload below reads a complete file.
        std::ofstream(written.folder / "recording.json") << encodeRecording(written);
        store->reload();
        store->saveTranscript(transcript, written);
        return *store->recording(written.id);
    }

    std::unique_ptr<RecordingDetailView> detailView(const Recording& r, ViewServices s) {
        auto view = std::make_unique<RecordingDetailView>(controller, r, selection, std::move(s), exec);
        view->resize(900, 700);
        view->show();
        // Delivers the pending show and layout events only. The transcript read still waits for
        // run(), which lets a test see the loading state first.
        QApplication::processEvents();
        return view;
    }
    // The chips' names as shown.
    static std::vector<std::string> chipNames(RecordingDetailView& view) {
        std::vector<std::string> names;
        // isVisibleTo() asks whether a chip would show along with the view, so chips hidden on
        // their own are left out.
        for (auto* c : view.findChildren<TitledButton*>(QStringLiteral("speakerChip")))
            if (c->isVisibleTo(&view)) names.push_back(c->title().toStdString());
        return names;
    }
    // A missing name is recorded as a failure and returned as null. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void.
    template <typename T>
    static T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// Read 1 takes the old names and is held; the rename is then written and read 2 takes the new
// ones. Opening the gate delivers the old result last, and "Dana" must survive it.
TEST_F(DetailTranscriptTest, ATranscriptRewrittenWhileItsFirstReadIsInFlightShowsTheNewerOne) {
    makeController();
    const Recording r = transcribed("Meeting", twoSpeakers());
    const Recording other = transcribed("Other", twoSpeakers());
    TestGate firstRead(exec);
    // Closed before the view exists, since opening the view starts the first read.
    firstRead.close();
    int reads = 0;
    ViewServices s = services();
    // The lambda refers to `reads` and `firstRead`, which are declared before the view and so
    // outlive it.
    s.transcripts = [&](std::shared_ptr<Executor> e, Recording recording) {
        // Only the first call gets the gate; the second gets null and goes straight through.
        return readThenWait(std::move(e), std::move(recording), ++reads == 1 ? &firstRead : nullptr);
    };
    auto view = detailView(r, s);

    // The recording shows at once; the transcript section waits, without the empty state.
    EXPECT_EQ(child<QLineEdit>(*view, "titleField")->text(), QStringLiteral("Meeting"));
    run();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(view->isLoadingTranscript());
    EXPECT_FALSE(view->transcript().has_value());
    EXPECT_EQ(view->transcriptView()->section(), TranscriptSection::nothing);

    // Rewritten meanwhile: the second read ends first and is shown.
    controller->renameSpeaker("Speaker 2", "Dana", r);
    run();
    EXPECT_EQ(reads, 2);
    ASSERT_TRUE(view->transcript().has_value());
    EXPECT_EQ(view->transcript()->speakerNames.at("Speaker 2"), "Dana");
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Speaker 1", "Dana"}));

    // The first read, older, arrives last and is dropped.
    firstRead.open();
    run();
    EXPECT_FALSE(view->isLoadingTranscript());
    EXPECT_EQ(view->transcript()->speakerNames.at("Speaker 2"), "Dana");
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Speaker 1", "Dana"}));

    // Another recording's transcript saved: nothing read again.
    controller->renameSpeaker("Speaker 1", "Lee", other);
    run();
    EXPECT_EQ(reads, 2);
}

TEST_F(DetailTranscriptTest, TheDefaultReadHappensOffTheMainThreadAndFollowsSaves) {
    makeController();
    const Recording r = transcribed("Meeting", twoSpeakers());
    // The services are passed unchanged, so the view does its own read. It is still loading right
    // after opening, as the result cannot arrive before run().
    auto view = detailView(r, services());
    EXPECT_TRUE(view->isLoadingTranscript());
    run();
    ASSERT_TRUE(view->transcript().has_value());
    EXPECT_EQ(view->transcriptView()->section(), TranscriptSection::transcript);
    controller->renameSpeaker("Speaker 1", "Ann", r);
    run();
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Ann", "Speaker 2"}));
}

TEST_F(DetailTranscriptTest, ATitleThatCannotBeSavedKeepsTheStoredTitleAndSaysWhyBesideTheField) {
    makeController();
    struct Case {
        const char* what;
        std::function<void(const Recording&)> breakIt;  // none: a file-size limit at Return
        const char* message;
    };
    const Case cases[] = {
        {"file-size limit", nullptr, "Couldn't save the title: File too large."},
        {"folder deleted", [](const Recording& r) { fs::remove_all(r.folder); },
         "Couldn't save the title: the recording's folder is no longer there."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's text doubles as the recording's title, so the stored title can be compared
        // with it after the failed rename.
        const Recording r = transcribed(c.what, twoSpeakers());
        auto view = detailView(r, services());
        run();
        auto* field = child<QLineEdit>(*view, "titleField");
        auto* problem = child<QLabel>(*view, "titleProblem");
        EXPECT_FALSE(problem->isVisible());
        // Deleted only after the view has read its transcript, so the failure comes from the
        // rename and not from opening.
        if (c.breakIt) c.breakIt(r);
        field->selectAll();
        QTest::keyClicks(field, "Budget review");
        {
            // The limit holds for this block only, around the Return key that saves. It stays
            // empty in the folder case, where the deleted folder alone must cause the failure.
            std::optional<FileSizeLimit> limit;
            if (!c.breakIt) limit.emplace(16);
            QTest::keyClick(field, Qt::Key_Return);
        }
        EXPECT_EQ(store->recording(r.id)->title, c.what);
        // The typed text stays in the field for another try, although the store still has the old
        // title.
        EXPECT_EQ(field->text(), QStringLiteral("Budget review"));
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), QString::fromUtf8(c.message));
        EXPECT_EQ(problem->textFormat(), Qt::PlainText);
        // Not the error banner: that is the record's own, in the file that failed.
        EXPECT_FALSE(store->recording(r.id)->lastError);

        // Editing again takes the message away; a rename that is written leaves none.
        QTest::keyClicks(field, "!");
        EXPECT_FALSE(problem->isVisible());
        // Only the limit case can succeed now, as its folder still exists. The "!" went to the end
        // of the text that was kept, so Return saves "Budget review!".
        if (!c.breakIt) {
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_FALSE(problem->isVisible());
            EXPECT_EQ(store->recording(r.id)->title, "Budget review!");
        }
    }
}

TEST_F(DetailTranscriptTest, ASpeakerNameThatCannotBeSavedKeepsThePopoverOpenWithTheTypedName) {
    makeController();
    const Recording r = transcribed("Speakers", twoSpeakers());
    auto view = detailView(r, services());
    run();
    auto* popover = child<QWidget>(*view, "renamePopover");
    auto* field = child<QLineEdit>(*popover, "renameField");
    auto* problem = child<QLabel>(*popover, "renameProblem");
    auto* save = child<QPushButton>(*popover, "renameSaveButton");
    // Finds a chip by its original label, which stays the same when a rename changes the title. It
    // is looked up anew at each use, so no pointer is held across a rename.
    auto chipOf = [&](const char* label) -> TitledButton* {
        for (auto* c : view->findChildren<TitledButton*>(QStringLiteral("speakerChip")))
            if (c->property("speakerLabel").toString() == QLatin1String(label) && c->isVisible()) return c;
        return nullptr;
    };
    ASSERT_NE(chipOf("Speaker 2"), nullptr);
    const auto json = readFile(r.folder / "transcript.json");

    chipOf("Speaker 2")->click();
    ASSERT_TRUE(popover->isVisible());
    field->selectAll();
    QTest::keyClicks(field, "Dana");
    {
        // The limit is gone again before run(), so the failure expected below has to happen during
        // the click itself.
        FileSizeLimit limit(16);
        save->click();
    }
    run();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("Dana"));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("Couldn't save the name: File too large."));
    // The failed save must leave the earlier transcript byte for byte, not a cut-off file.
    EXPECT_EQ(readFile(r.folder / "transcript.json"), json);
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
    EXPECT_TRUE(view->transcriptView()->rename().isOpen("Speaker 2"));

    // Saved again once the disk takes it: closed, and the chip shows the name.
    QTest::keyClick(field, Qt::Key_Return);
    run();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Speaker 1", "Dana"}));

    // The folder deleted from outside: the same, with its own reason.
    fs::remove_all(r.folder);
    chipOf("Speaker 1")->click();
    field->selectAll();
    QTest::keyClicks(field, "Lee");
    save->click();
    run();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("Couldn't save the name: the recording's folder is no longer there."));
    // "Dana" was saved before the folder went and stays on its chip; only the new name "Lee" is
    // refused.
    EXPECT_EQ(chipNames(*view), (std::vector<std::string>{"Speaker 1", "Dana"}));
    // The failed save left the popover open, so it is dismissed here before the view is destroyed.
    popover->hide();
}

}  // namespace
}  // namespace murmelode
