// The detail view's player and transcript over fake players: the media file is
// loaded when the player comes on screen, and playback stops when the view
// leaves (another recording, the window closed) and before a move to the Trash.

#include "Views/Components/Text.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/PlayerView.h"
#include "Views/Library/TranscriptView.h"
#include "ViewsLibrary/LibraryWindowFixture.h"

#include <QListView>
#include <QToolButton>

namespace murmelode::test {
namespace {

class DetailPlaybackTest : public LibraryWindowTest {};

TEST_F(DetailPlaybackTest, SwitchingRecordingsClosingTheWindowAndTrashingTheRecordingStopPlayback) {
    enum class Leave { otherRecording, closeWindow, trash };
    for (Leave leave : {Leave::otherRecording, Leave::closeWindow, Leave::trash}) {
        SCOPED_TRACE(static_cast<int>(leave));
        players.clear();
        auto a = add("First", 3, transcript({{"Speaker 1", "Hello there."}, {"Speaker 2", "Hi!"}}));
        auto b = add("Second", 1);
        mediaLengths[a.folder / *a.mediaFileName] = 600;
        mediaLengths[b.folder / *b.mediaFileName] = 600;
        selection.selected.set(a.id);
        auto window = openWindow();
        auto* detail = window->detailView();
        ASSERT_NE(detail, nullptr);
        run();  // the transcript is read off the main thread
        ASSERT_EQ(players.size(), 1u);
        FakeMediaPlayer* fake = players.back();
        EXPECT_EQ(fake->item, a.folder / *a.mediaFileName);
        EXPECT_EQ(fake->itemsReplaced, 1);

        // Play from the second segment's timestamp (at 65 s).
        auto* rows = detail->transcriptView()->segmentList();
        ASSERT_EQ(detail->transcriptView()->segments()->rowCount(), 2);
        detail->transcriptView()->openRow(1);
        auto* stamp = rows->indexWidget(rows->model()->index(1, 0))->findChild<TitledButton*>("timestampButton");
        ASSERT_NE(stamp, nullptr);
        stamp->click();
        exec->advanceBy(1);
        EXPECT_TRUE(detail->player().isPlaying.get());
        EXPECT_NEAR(detail->player().currentTime.get(), 66, 0.3);
        EXPECT_TRUE(detail->transcriptView()->segments()->isCurrent(1));
        const int pausesBefore = fake->pauses;

        switch (leave) {
            case Leave::otherRecording:
                selection.selected.set(b.id);
                EXPECT_EQ(window->detailView()->recording().id, b.id);
                break;
            case Leave::closeWindow:
                window->close();
                EXPECT_FALSE(detail->player().isPlaying.get());
                break;
            case Leave::trash:
                dialogs->confirmAnswers.push_back(true);
                click(find<QToolButton>(detail, "trashButton"));
                break;
        }
        // Before the old view is deleted, its player has stopped.
        EXPECT_EQ(fake->rate(), 0.0);
        EXPECT_GT(fake->pauses, pausesBefore);
        flushDeletes();
        window.reset();
        flushDeletes();
        for (auto* r : {&a, &b})
            if (store->recording(r->id)) fs::remove_all(r->folder);
        store->reload();
    }
}

TEST_F(DetailPlaybackTest, TheDetailViewHoldsThePlayerWithAVideoSurfaceOnlyForVideo) {
    auto audio = add("Audio", 2);
    auto video = add("Video", 1);
    change(video, [](Recording& r) { r.hasVideo = true; });
    for (const auto& [r, isVideo] : {std::pair{audio, false}, std::pair{video, true}}) {
        selection.selected.set(r.id);
        auto window = openWindow();
        auto* detail = window->detailView();
        run();  // the transcript is read off the main thread
        ASSERT_NE(detail->playerView(), nullptr);
        EXPECT_EQ(detail->playerView()->parentWidget(), detail->playerSlot());
        EXPECT_EQ(detail->transcriptView()->parentWidget(), detail->transcriptSlot());
        EXPECT_EQ(detail->playerView()->videoSurface() != nullptr, isVideo);
        EXPECT_EQ(detail->transcriptView()->section(), Library::TranscriptSection::emptyState);
        window.reset();
        flushDeletes();
    }
}

}  // namespace
}  // namespace murmelode::test
