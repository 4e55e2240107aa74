#pragma once

// What the library window and its detail view show, as plain functions of the
// store's recordings, the controller's activities and the loaded transcript.

#include "Core/Recording.h"
#include "Core/SettingsEnums.h"
#include "Core/Transcript.h"
#include "Core/Uuid.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::Library {

inline constexpr const char* windowTitle = "Murmelode Library";
inline constexpr const char* searchPrompt = "Search recordings & transcripts";
inline constexpr const char* emptyLibraryTitle = "No recordings yet";
inline constexpr const char* emptyLibraryDescription = "Start a recording from the Murmelode menu in the menu bar.";
inline constexpr const char* noSelectionTitle = "Select a recording";

// ---- selection ----

// On appear, after the reload: an empty selection becomes the newest recording;
// one already set stays, also when it names no recording.
std::optional<Uuid> selectionOnAppear(const std::optional<Uuid>& selected, const std::vector<Recording>& recordings);
// After a move to the Trash: the newest recording left, or none.
std::optional<Uuid> selectionAfterTrash(const std::vector<Recording>& remaining);
// The recording the detail pane shows: looked up in the whole store, so a search
// that hides it changes nothing. None: "Select a recording".
std::optional<Recording> shownRecording(const std::optional<Uuid>& selected, const std::vector<Recording>& recordings);
// The list row that mirrors the selection; none while the search hides it (the
// selection itself stays).
std::optional<std::size_t> selectedRow(const std::vector<Recording>& filtered, const std::optional<Uuid>& selected);

// ---- list rows ----

enum class RowIndicator { none, spinner, transcript };

struct Row {
    std::string title;
    std::string symbol;
    std::string secondLine;
    bool secondLineIsActivity = false;  // purple, with the spinner
    RowIndicator indicator = RowIndicator::none;
};
Row row(const Recording& recording, const std::optional<std::string>& activity);

// ---- the detail view ----

struct DetailInputs {
    Recording recording;
    std::optional<std::string> activity;
    bool hasTranscript = false;
    TranscriptionProvider provider = TranscriptionProvider::apple;
    bool beingCaptured = false;  // AppController::isBeingCaptured
};

struct Detail {
    bool errorBanner = false;
    std::string errorText;
    bool player = false;
    std::string metaLine;
    std::string transcribeLabel;
    bool transcribeEnabled = false;
    std::string transcribeHelp;
    bool exportAvailable = false;
    std::string driveLabel;
    bool driveEnabled = false;
    bool finderEnabled = true;
    bool exportMenuEnabled = true;
    // Always on: a press that cannot move the recording says why (trashRefusalText).
    bool trashEnabled = true;
    std::optional<std::string> activityRow;
    std::string confirmationTitle;
};
Detail detailView(const DetailInputs& inputs);
// "Move “<title>” to the Trash?"; the view passes a long title elided.
std::string trashConfirmationTitle(const std::string& title);

// The message shown instead of the confirmation when the controller refuses the move
// (AppController::trashRefusal): the title, then the reason.
inline constexpr const char* trashRefusedTitle = "This recording can't be moved to the Trash yet";
inline constexpr const char* trashRefusedWhileCapturing =
    "It is still being recorded. Stop or discard the recording first.";
inline constexpr const char* trashRefusedWhileRendering =
    "Murmelode is still saving its audio. Try again once it is saved.";

inline constexpr const char* trashConfirmationMessage =
    "The recording, its transcript and source tracks will be moved to the Trash. Copies in Google Drive are not "
    "touched.";

// The final media file, when the record names one that lies inside its folder.
std::optional<std::filesystem::path> mediaPath(const Recording& recording);
// What "Show in Finder" selects: the media file, else the folder.
std::filesystem::path revealTarget(const Recording& recording);

// ---- export ----

enum class ExportAction { copyTranscript, text, markdown, subtitles };

struct ExportMenuItem {
    std::string text;                    // empty for the divider
    std::optional<ExportAction> action;  // none: the divider or the inert hint
};
std::vector<ExportMenuItem> exportMenu(bool hasTranscript);
// Where the export Save panel starts: the folder of the last export made in this
// run, else the Documents folder.
std::filesystem::path exportStartFolder(const std::filesystem::path& lastUsed, const std::filesystem::path& documents);

struct ExportFile {
    std::string text;
    std::string extension;  // without the dot
};
// The rendering an export item saves (not for copyTranscript).
ExportFile exportFile(ExportAction action, const Transcript& transcript, const Recording& recording);
// What "Copy Transcript" puts on the clipboard.
std::string clipboardText(const Transcript& transcript);

// The title, a dot and the extension, with "/" and control characters replaced so
// that a title can never become a path.
std::string proposedExportFileName(std::string_view title, std::string_view extension);

struct ExportFailure {
    std::string title;
    std::string message;
};
// Writes the text as UTF-8, atomically, replacing any file there; a failure is
// returned for the caller to show.
std::optional<ExportFailure> writeExport(const std::filesystem::path& target, std::string_view text);

}  // namespace murmelode::Library
