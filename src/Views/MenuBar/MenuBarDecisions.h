#pragma once

// What the menu-bar window shows, as plain functions of the controller's state,
// so that every rule can be checked without a widget.

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/Recording.h"
#include "Core/Uuid.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::MenuBar {

using Phase = AppController::Phase;
using PermissionStatus = Permissions::Status;

// The controller state the window reads, copied out of it.
struct MenuState {
    Phase phase = Phase::idle;
    bool isPaused = false;
    bool zoomMeetingActive = false;
    bool zoomRunning = false;
    PermissionStatus microphone = PermissionStatus::notAsked;
    PermissionStatus screenRecording = PermissionStatus::notAsked;
    std::optional<std::string> errorMessage;
    bool permissionProblem = false;
    bool includeMicrophone = true;

    static MenuState of(AppController& app);
};

// The text under the product name.
std::string statusLine(const MenuState& state);

// Which sections and banners the window holds, top to bottom.
struct Sections {
    bool recordingCard = false;
    bool permissionsBanner = false;
    bool zoomBanner = false;
    bool recordOptions = false;
    bool microphoneSwitch = false;
    bool errorBanner = false;
    bool errorPermissionButtons = false;  // "Open Settings" and "Relaunch Murmelode"
    bool recent = false;
};
Sections sections(const MenuState& state, bool hasRecentRows);

// The privacy page "Open Settings" opens: the microphone's when that is missing.
std::string openSettingsAnchor(PermissionStatus microphone);

// ---- the idle panel ----

struct RecordOption {
    RecordingSource source;
    std::string title;
    std::string subtitle;
    std::string symbol;
    std::string tileColour;  // a named system colour
};
// One per source, in declaration order.
std::vector<RecordOption> recordOptions();

inline constexpr const char* microphoneSwitchText = "Record my microphone in Zoom / Mac audio";
std::string microphoneSwitchSymbol(bool includeMicrophone);

// ---- the live recording card ----

struct CardState {
    Phase phase = Phase::idle;
    bool isPaused = false;
    std::optional<RecordingSource> activeSource;  // none while starting
    std::optional<std::string> videoDescription;
    bool isMicMuted = false;
    bool isMutedInZoom = false;
    bool usesMicrophone = false;  // activeRecordingUsesMicrophone

    static CardState of(AppController& app);
};

enum class MuteNote { none, mutedInZoom, mutedHere };

struct Card {
    bool pulsingDot = false;  // else a still orange dot
    std::string title;
    std::optional<std::string> videoLine;  // "Video: …"
    bool meetingMeter = false;
    bool microphoneRow = false;
    std::string microphoneMeterSymbol;
    std::string muteLabel;
    std::string muteSymbol;
    bool muteTintedRed = false;
    std::string muteTooltip;
    MuteNote note = MuteNote::none;  // only with the microphone row
    bool controlsEnabled = false;    // Pause/Resume, "Stop & Save" and the trash button
    bool muteEnabled = true;         // in every phase; the controller ignores it outside recording
    std::string pauseLabel;
    std::string pauseSymbol;
};
Card card(const CardState& state);

// The note's text and symbol (empty symbol: plain text).
std::string muteNoteText(MuteNote note);
std::string muteNoteSymbol(MuteNote note);

// A phase change closes an open discard confirmation unless the new phase is recording.
bool phaseChangeClosesConfirmation(Phase newPhase);

inline constexpr const char* discardQuestion = "Discard this recording?";
inline constexpr const char* discardExplanation =
    "Recording stops and nothing is saved, transcribed or uploaded. The files go to the Trash.";

// ---- recent recordings ----

enum class RecentIndicator { none, spinner, transcript, failure };

struct RecentRow {
    Uuid id;
    std::string title;
    std::string symbol;
    std::string secondLine;
    bool secondLineIsActivity = false;  // drawn in purple
    RecentIndicator indicator = RecentIndicator::none;
};

inline constexpr std::size_t recentLimit = 4;

// The newest recordings not being captured, at most four, with their activity.
std::vector<RecentRow> recentRows(const std::vector<Recording>& recordings,
                                  const std::map<Uuid, std::string>& activities);
RecentIndicator recentIndicator(const Recording& recording, const std::optional<std::string>& activity);

// Short date, " · ", duration: the second line of a recent or library row.
std::string dateLine(const Recording& recording);

}  // namespace murmelode::MenuBar
