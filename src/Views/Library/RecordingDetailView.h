#pragma once

#include "Async/Executor.h"
#include "Async/Signal.h"
#include "Async/Task.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Views/Components/ViewServices.h"
#include "Views/Library/LibraryDecisions.h"

#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace murmelode {

class AppController;
class LibrarySelection;
class PlayerModel;
class PlayerView;
class TranscriptView;
class Spinner;

// The library's detail pane for one recording: title field, meta line and chips,
// error banner, the media player's place, the actions, the activity row and the
// transcript's place, in one scrolling column. One view per shown recording: the
// library window makes a new one when another recording is selected and passes
// later values of the same recording in through setRecording.
//
// The transcript is read from disk off the main thread when the view first comes
// on screen and again whenever the controller saves this recording's transcript;
// the recording shows at once, the transcript when it arrives, and only the
// latest read is shown. Transcribe and Drive start tasks on the main executor that
// the view neither keeps nor cancels.
class RecordingDetailView : public QScrollArea {
public:
    // `executor`: where the started tasks run; none: the main executor.
    RecordingDetailView(std::shared_ptr<AppController> app, Recording recording, LibrarySelection& selection,
                        ViewServices services, std::shared_ptr<Executor> executor = nullptr, QWidget* parent = nullptr);
    ~RecordingDetailView() override;

    // ---- what the player and transcript widgets read ----
    AppController& app() const { return *app_; }
    const std::shared_ptr<AppController>& appPointer() const { return app_; }
    const Recording& recording() const { return recording_; }
    const std::optional<Transcript>& transcript() const { return transcript_; }
    // After each new value of the recording, and after each read of the transcript
    // (its value may be the same).
    Signal<>& recordingChanged() { return recordingChanged_; }
    Signal<>& transcriptChanged() { return transcriptChanged_; }

    // The media player's place: an empty container, shown only while the recording
    // is ready with a media file. Put the player into its layout.
    QWidget* playerSlot() const { return playerSlot_; }
    // The transcript section's place below the divider: an empty container, always shown.
    QWidget* transcriptSlot() const { return transcriptSlot_; }
    // The one player of this view, and the widgets in the two places.
    PlayerModel& player() const { return *player_; }
    PlayerView* playerView() const { return playerView_; }
    TranscriptView* transcriptView() const { return transcriptView_; }
    // Besides loading the player: called each time the player's place comes on screen (the first showing of a
    // ready recording with a media file, or when the recording becomes so), with
    // the media file to load.
    void setOnPlayerShown(std::function<void(const std::filesystem::path& media)> onShown);
    // Besides pausing the player: called before a move to the Trash and when the
    // view leaves the screen.
    void setOnPausePlayback(std::function<void()> pause);

    // A later value of the same recording; header, labels and enable rules follow
    // it, the title field keeps what was typed.
    void setRecording(const Recording& recording);

    // What the view shows now (the decisions behind every widget).
    const Library::Detail& shown() const { return shown_; }
    // Whether a read of the transcript is still on its way.
    bool isLoadingTranscript() const { return loadsInFlight_ > 0; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void appear();
    void loadTranscript();
    static Task<void> readTranscript(QPointer<RecordingDetailView> self, std::uint64_t load,
                                     std::shared_ptr<Executor> executor, Recording recording, ViewServices services);
    void transcriptArrived(std::uint64_t load, std::optional<Transcript> transcript);
    void renameFromField();
    void updateTitleHelp();
    void refresh();
    void rebuildChips();
    void rebuildExportMenu();
    void runExport(Library::ExportAction action);
    void exportText(const std::string& text, const std::string& extension);
    void confirmTrash();
    void pausePlayback();
    std::shared_ptr<Executor> executor() const;

    std::shared_ptr<AppController> app_;
    Recording recording_;
    LibrarySelection& selection_;
    ViewServices services_;
    std::shared_ptr<Executor> executor_;
    std::optional<Transcript> transcript_;
    Library::Detail shown_;
    bool appeared_ = false;
    std::uint64_t latestLoad_ = 0;  // the read whose result is shown when it arrives
    int loadsInFlight_ = 0;
    std::optional<bool> menuHasTranscript_;
    std::vector<std::string> chipTexts_;
    bool playerWasShown_ = false;
    std::function<void(const std::filesystem::path&)> onPlayerShown_;
    std::function<void()> pausePlayback_;
    Signal<> recordingChanged_;
    Signal<> transcriptChanged_;

    QLineEdit* titleField_;
    QLabel* titleProblem_;
    QLabel* metaLine_;
    QHBoxLayout* chipsLayout_;
    QWidget* chips_;
    QWidget* banner_;
    QLabel* bannerText_;
    QWidget* playerSlot_;
    QPushButton* transcribeButton_;
    QToolButton* exportButton_;
    QMenu* exportMenu_;
    QPushButton* driveButton_;
    QPushButton* revealButton_;
    QToolButton* trashButton_;
    QWidget* activityRow_;
    Spinner* activitySpinner_;
    QLabel* activityText_;
    QWidget* transcriptSlot_;
    std::unique_ptr<PlayerModel> player_;
    PlayerView* playerView_;
    TranscriptView* transcriptView_;
};

}  // namespace murmelode
