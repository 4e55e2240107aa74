/*
 * Turns the controller's state into the texts, symbols and flags of the menu-bar window. The two
 * `of` functions copy the state into plain snapshots; the remaining functions work on their
 * arguments alone and change nothing in the controller. A caller takes a snapshot, passes it to
 * the matching function and puts the result on its widgets. The recent rows are built the same
 * way, from a list of recordings and a map of running activities.
 */
#include "Views/MenuBar/MenuBarDecisions.h"

#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Recording/ZoomMonitor.h"

namespace murmelode::MenuBar {

MenuState MenuState::of(AppController& app) {
    MenuState s;
    s.phase = app.phase.get();
    s.isPaused = app.isPaused.get();
    s.zoomMeetingActive = app.zoom().isMeetingActive.get();
    s.zoomRunning = app.zoom().isZoomRunning.get();
    s.microphone = app.permissions().microphone.get();
    s.screenRecording = app.permissions().screenRecording.get();
    s.errorMessage = app.errorMessage.get();
    s.permissionProblem = app.permissionProblem.get();
    s.includeMicrophone = app.settings().includeMicrophone.get();
    return s;
}

std::string statusLine(const MenuState& state) {
    switch (state.phase) {
        case Phase::idle:
            // A running meeting also means an open Zoom, so the more specific text is checked
            // first.
            if (state.zoomMeetingActive) return "Zoom meeting in progress";
            if (state.zoomRunning) return "Zoom is open · ready";
            return "Ready to record";
        case Phase::starting: return "Starting…";
        case Phase::recording: return state.isPaused ? "Paused" : "Recording";
        case Phase::stopping: return "Saving…";
    }
    // Without a default case a compiler can warn about a phase left out above; this return serves
    // only a value outside the enum.
    return "";
}

// The recording card and the idle sections exclude each other, so starting and stopping already
// show the card. The error banner and the recent list do not depend on the phase.
Sections sections(const MenuState& state, bool hasRecentRows) {
    Sections s;
    bool idle = state.phase == Phase::idle;
    s.recordingCard = !idle;
    // Anything but granted counts as missing, so a permission that was not asked for yet brings
    // the banner up too.
    s.permissionsBanner =
        idle && (state.microphone != PermissionStatus::granted || state.screenRecording != PermissionStatus::granted);
    s.zoomBanner = idle && state.zoomMeetingActive;
    s.recordOptions = idle;
    s.microphoneSwitch = idle;
    s.errorBanner = state.errorMessage.has_value();
    // The flag alone shows no buttons: they sit inside the error banner and need its message.
    s.errorPermissionButtons = s.errorBanner && state.permissionProblem;
    s.recent = hasRecentRows;
    return s;
}

// With both permissions missing the microphone's page comes first. A granted microphone leads to
// the screen capture page without a look at that permission's own state.
std::string openSettingsAnchor(PermissionStatus microphone) {
    return microphone == PermissionStatus::granted ? "Privacy_ScreenCapture" : "Privacy_Microphone";
}

std::vector<RecordOption> recordOptions() {
    return {
        {RecordingSource::zoom, "Record Zoom Meeting", "Zoom audio + your microphone",
         std::string(symbol(RecordingSource::zoom)), "blue"},
        {RecordingSource::systemAudio, "Record Mac Audio", "Any app – Teams, Meet, browser…",
         std::string(symbol(RecordingSource::systemAudio)), "indigo"},
        {RecordingSource::inPerson, "Record In-Person Meeting", "Microphone only – meeting rooms",
         std::string(symbol(RecordingSource::inPerson)), "teal"},
    };
}

std::string microphoneSwitchSymbol(bool includeMicrophone) { return includeMicrophone ? "mic.fill" : "mic.slash.fill"; }

CardState CardState::of(AppController& app) {
    CardState s;
    s.phase = app.phase.get();
    s.isPaused = app.isPaused.get();
    // Without an active recording the source stays empty, which card() turns into the "Starting…"
    // title.
    if (const auto& active = app.active.get()) s.activeSource = active->source;
    s.videoDescription = app.videoDescription.get();
    s.isMicMuted = app.isMicMuted.get();
    s.isMutedInZoom = app.isMutedInZoom.get();
    s.usesMicrophone = app.activeRecordingUsesMicrophone();
    return s;
}

Card card(const CardState& state) {
    Card c;
    c.pulsingDot = state.phase == Phase::recording && !state.isPaused;
    c.title = state.activeSource ? std::string(title(*state.activeSource)) : "Starting…";
    if (state.videoDescription) c.videoLine = "Video: " + *state.videoDescription;
    // An empty optional compares unequal to any source, so the meter is also shown while the
    // source is still unknown.
    c.meetingMeter = state.activeSource != RecordingSource::inPerson;
    c.microphoneRow = state.usesMicrophone;
    // The meter's symbol reflects both kinds of mute, the button only the one made here. Muted in
    // Zoom alone gives a slashed meter symbol next to a button that still says "Mute".
    bool silenced = state.isMicMuted || state.isMutedInZoom;
    c.microphoneMeterSymbol = silenced ? "mic.slash.fill" : "mic.fill";
    c.muteLabel = state.isMicMuted ? "Unmute" : "Mute";
    c.muteSymbol = state.isMicMuted ? "mic.slash.fill" : "mic.fill";
    c.muteTintedRed = state.isMicMuted;
    c.muteTooltip =
        state.isMicMuted ? "Your microphone is muted in the recording" : "Mute your microphone in the recording";
    // Without a microphone row there is nothing to explain. When both mutes apply, the one made
    // here wins, as its button can undo it.
    if (c.microphoneRow) {
        if (state.isMicMuted)
            c.note = MuteNote::mutedHere;
        else if (state.isMutedInZoom)
            c.note = MuteNote::mutedInZoom;
    }
    c.controlsEnabled = state.phase == Phase::recording;
    c.pauseLabel = state.isPaused ? "Resume" : "Pause";
    c.pauseSymbol = state.isPaused ? "play.fill" : "pause.fill";
    return c;
}

std::string muteNoteText(MuteNote note) {
    switch (note) {
        case MuteNote::none: return "";
        case MuteNote::mutedInZoom: return "Muted in Zoom – your voice isn't recorded";
        case MuteNote::mutedHere: return "Microphone muted – only the meeting is recorded";
    }
    return "";
}

std::string muteNoteSymbol(MuteNote note) { return note == MuteNote::mutedInZoom ? "video.slash.fill" : ""; }

bool phaseChangeClosesConfirmation(Phase newPhase) { return newPhase != Phase::recording; }

std::string dateLine(const Recording& recording) {
    return Formatters::shortDate(recording.startedAt) + " · " + Formatters::durationText(recording.duration);
}

RecentIndicator recentIndicator(const Recording& recording, const std::optional<std::string>& activity) {
    // A running activity outranks the stored states, so a recording whose earlier transcription
    // failed shows the spinner while it is worked on again.
    if (activity) return RecentIndicator::spinner;
    if (recording.transcriptState == TranscriptState::done) return RecentIndicator::transcript;
    // Reached only without a finished transcript: a done transcript counts as success even if the
    // recording's own state is failed.
    if (recording.transcriptState == TranscriptState::failed || recording.state == ProcessingState::failed)
        return RecentIndicator::failure;
    return RecentIndicator::none;
}

std::vector<RecentRow> recentRows(const std::vector<Recording>& recordings,
                                  const std::map<Uuid, std::string>& activities) {
    std::vector<RecentRow> rows;
    for (const auto& recording : recordings) {
        // The limit counts the rows made, not the recordings visited. If the first of five
        // recordings is still being captured, it is skipped and the other four all get a row. The
        // input order is kept, so the caller must pass the newest first.
        if (rows.size() == recentLimit) break;
        if (recording.state == ProcessingState::recording) continue;
        std::optional<std::string> activity;
        if (auto it = activities.find(recording.id); it != activities.end()) activity = it->second;
        RecentRow row;
        row.id = recording.id;
        row.title = recording.title;
        row.symbol = std::string(symbol(recording.source));
        row.secondLineIsActivity = activity.has_value();
        row.secondLine = activity ? *activity : dateLine(recording);
        row.indicator = recentIndicator(recording, activity);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace murmelode::MenuBar
