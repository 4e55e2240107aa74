/*
 * Checks the functions that decide what the menu bar window shows, using hand-built values with no
 * controller and no widgets. Most tests get a MenuState or CardState from a small helper, change
 * the few fields that matter and compare the outcome with a table of expected rows. The recent
 * list uses a fixture instead, because its date text depends on the shared Formatters environment,
 * which has to be fixed before a test and dropped after it. Texts and symbol names are compared
 * literally, so a change of wording has to be made here as well.
 */
#include "Core/Formatters.h"
#include "Views/MenuBar/MenuBarDecisions.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace murmelode;
using namespace murmelode::MenuBar;
using S = PermissionStatus;

namespace {

// Both permissions start as granted, so the permissions banner stays off until a test changes one
// of them. The other fields keep their defaults.
MenuState inPhase(Phase phase) {
    MenuState s;
    s.phase = phase;
    s.microphone = S::granted;
    s.screenRecording = S::granted;
    return s;
}

TEST(MenuBarStatusLine, EveryPhaseAndZoomSituation) {
    struct Row {
        Phase phase;
        bool paused, meeting, zoomRunning;
        const char* text;
    };
    // An active meeting wins over a merely running Zoom, and it counts even when zoomRunning is
    // false. The pause flag matters in the recording phase: idle with paused set still reads
    // "Ready to record". Outside idle the Zoom flags change nothing.
    const Row rows[] = {
        {Phase::idle, false, true, true, "Zoom meeting in progress"},
        {Phase::idle, false, true, false, "Zoom meeting in progress"},
        {Phase::idle, false, false, true, "Zoom is open · ready"},
        {Phase::idle, false, false, false, "Ready to record"},
        {Phase::idle, true, false, false, "Ready to record"},
        {Phase::starting, false, true, true, "Starting…"},
        {Phase::recording, true, true, true, "Paused"},
        {Phase::recording, false, true, true, "Recording"},
        {Phase::recording, false, false, false, "Recording"},
        // The pause flag is not consulted while stopping.
        {Phase::stopping, true, false, false, "Saving…"},
        {Phase::stopping, false, true, true, "Saving…"},
    };
    for (const auto& row : rows) {
        auto s = inPhase(row.phase);
        s.isPaused = row.paused;
        s.zoomMeetingActive = row.meeting;
        s.zoomRunning = row.zoomRunning;
        // The streamed numbers identify the row that failed: phase, paused and meeting, in that
        // order.
        EXPECT_EQ(statusLine(s), row.text) << static_cast<int>(row.phase) << row.paused << row.meeting;
    }
    // Single typographic characters, not three full stops or a bullet.
    EXPECT_EQ(statusLine(inPhase(Phase::starting)), "Starting\u2026");
    auto zoomOpen = inPhase(Phase::idle);
    zoomOpen.zoomRunning = true;
    EXPECT_EQ(statusLine(zoomOpen), "Zoom is open \u00b7 ready");
}

TEST(MenuBarSections, PerPhaseWithBannersAndRecent) {
    for (Phase phase : {Phase::idle, Phase::starting, Phase::recording, Phase::stopping}) {
        auto s = inPhase(phase);
        // The conditions for both idle banners are switched on in each pass, so when a banner is
        // missing outside idle, the phase is the reason.
        s.zoomMeetingActive = true;
        s.microphone = S::notAsked;
        auto shown = sections(s, false);
        // The recording card and the idle panel exclude each other: outside idle the card takes
        // the place of the options, the switch and both banners.
        bool idle = phase == Phase::idle;
        EXPECT_EQ(shown.recordingCard, !idle);
        EXPECT_EQ(shown.recordOptions, idle);
        EXPECT_EQ(shown.microphoneSwitch, idle);
        EXPECT_EQ(shown.zoomBanner, idle);
        EXPECT_EQ(shown.permissionsBanner, idle);
        EXPECT_FALSE(shown.errorBanner);
        EXPECT_FALSE(shown.recent);

        // The error banner and the recent section show in every phase.
        s.errorMessage = "Recording was interrupted: the device went away";
        shown = sections(s, true);
        EXPECT_TRUE(shown.errorBanner);
        // A message alone brings up the banner without its permission buttons; those also need
        // permissionProblem, set further down.
        EXPECT_FALSE(shown.errorPermissionButtons);
        EXPECT_TRUE(shown.recent);
        s.permissionProblem = true;
        EXPECT_TRUE(sections(s, true).errorPermissionButtons);
        // The buttons go away with the banner.
        s.errorMessage.reset();
        // permissionProblem is still true here, so it is the missing message that hides the
        // buttons.
        EXPECT_FALSE(sections(s, true).errorPermissionButtons);
    }
}

TEST(MenuBarSections, PermissionsBannerWhileEitherPermissionIsNotGranted) {
    struct Row {
        S microphone, screen;
        bool shown;
    };
    // Not asked and denied count alike. The banner disappears only when both permissions are
    // granted.
    const Row rows[] = {
        {S::notAsked, S::granted, true}, {S::denied, S::granted, true}, {S::granted, S::denied, true},
        {S::granted, S::notAsked, true}, {S::denied, S::denied, true},  {S::granted, S::granted, false},
    };
    for (const auto& row : rows) {
        auto s = inPhase(Phase::idle);
        s.microphone = row.microphone;
        s.screenRecording = row.screen;
        EXPECT_EQ(sections(s, false).permissionsBanner, row.shown);
    }
}

TEST(MenuBarErrorBanner, OpenSettingsChoosesTheMissingPermissionsPage) {
    // The microphone status alone decides. Once it is granted, the screen recording page is the
    // one left to open.
    EXPECT_EQ(openSettingsAnchor(S::notAsked), "Privacy_Microphone");
    EXPECT_EQ(openSettingsAnchor(S::denied), "Privacy_Microphone");
    EXPECT_EQ(openSettingsAnchor(S::granted), "Privacy_ScreenCapture");
}

TEST(MenuBarIdlePanel, RecordOptionsAndMicrophoneSwitch) {
    auto options = recordOptions();
    // Has to be an ASSERT, since the indexing below would run past the end of a shorter list.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].title, "Record Zoom Meeting");
    EXPECT_EQ(options[0].subtitle, "Zoom audio + your microphone");
    EXPECT_EQ(options[0].symbol, "video.fill");
    EXPECT_EQ(options[1].source, RecordingSource::systemAudio);
    EXPECT_EQ(options[1].title, "Record Mac Audio");
    EXPECT_EQ(options[1].subtitle, "Any app \u2013 Teams, Meet, browser\u2026");
    EXPECT_EQ(options[1].symbol, "macwindow");
    EXPECT_EQ(options[2].title, "Record In-Person Meeting");
    EXPECT_EQ(options[2].subtitle, "Microphone only \u2013 meeting rooms");
    EXPECT_EQ(options[2].symbol, "person.3.fill");
    EXPECT_EQ(microphoneSwitchSymbol(true), "mic.fill");
    EXPECT_EQ(microphoneSwitchSymbol(false), "mic.slash.fill");
}

// An empty source goes with a recording that is still starting, when the card shows "Starting…" in
// place of a source title.
CardState cardIn(Phase phase, std::optional<RecordingSource> source, bool usesMicrophone = true) {
    CardState s;
    s.phase = phase;
    s.activeSource = source;
    s.usesMicrophone = usesMicrophone;
    return s;
}

TEST(MenuBarCard, ControlsDotAndTitlePerPhase) {
    struct Row {
        Phase phase;
        bool paused;
        std::optional<RecordingSource> source;
        bool pulsing, enabled;
        const char* title;
        const char* pause;
    };
    // The dot pulses while recording and not paused. The controls stay enabled through a pause, so
    // that the recording can be resumed or stopped. The pause label follows the flag and not the
    // phase, which is why a paused recording that is stopping still says "Resume".
    const Row rows[] = {
        {Phase::starting, false, std::nullopt, false, false, "Starting…", "Pause"},
        {Phase::recording, false, RecordingSource::zoom, true, true, "Zoom Meeting", "Pause"},
        {Phase::recording, true, RecordingSource::systemAudio, false, true, "Online Meeting", "Resume"},
        {Phase::stopping, false, RecordingSource::inPerson, false, false, "In-Person Meeting", "Pause"},
        {Phase::stopping, true, RecordingSource::zoom, false, false, "Zoom Meeting", "Resume"},
    };
    for (const auto& row : rows) {
        auto s = cardIn(row.phase, row.source);
        s.isPaused = row.paused;
        auto c = card(s);
        EXPECT_EQ(c.pulsingDot, row.pulsing) << row.title;
        EXPECT_EQ(c.controlsEnabled, row.enabled) << row.title;
        // Muting stays possible in all these rows, including starting and stopping, where
        // controlsEnabled is false.
        EXPECT_TRUE(c.muteEnabled);
        EXPECT_EQ(c.title, row.title);
        EXPECT_EQ(c.pauseLabel, row.pause);
        // Symbol and label change together: a paused card offers "Resume" with the play symbol.
        EXPECT_EQ(c.pauseSymbol, row.paused ? "play.fill" : "pause.fill");
    }
    // Only a change to recording keeps the confirmation open.
    EXPECT_FALSE(phaseChangeClosesConfirmation(Phase::recording));
    for (Phase p : {Phase::idle, Phase::starting, Phase::stopping}) EXPECT_TRUE(phaseChangeClosesConfirmation(p));
}

TEST(MenuBarCard, MetersAndVideoLine) {
    // Starting: meeting meter, no microphone row.
    auto starting = card(cardIn(Phase::starting, std::nullopt, false));
    EXPECT_TRUE(starting.meetingMeter);
    EXPECT_FALSE(starting.microphoneRow);
    EXPECT_FALSE(starting.videoLine);
    // In person: no meeting meter, always the microphone.
    auto inPerson = card(cardIn(Phase::recording, RecordingSource::inPerson, true));
    EXPECT_FALSE(inPerson.meetingMeter);
    EXPECT_TRUE(inPerson.microphoneRow);
    // Zoom without the microphone: the meeting meter only, and no note even when muted.
    auto s = cardIn(Phase::recording, RecordingSource::zoom, false);
    // Muted in Zoom would normally bring a note. Without a recorded microphone there is no voice
    // to warn about, so the note has to stay none.
    s.isMutedInZoom = true;
    s.videoDescription = "Zoom meeting window";
    auto zoom = card(s);
    EXPECT_TRUE(zoom.meetingMeter);
    EXPECT_FALSE(zoom.microphoneRow);
    EXPECT_EQ(zoom.note, MuteNote::none);
    // The card puts "Video: " in front of the session's description. With no description, as in
    // the starting card above, there is no video line.
    EXPECT_EQ(zoom.videoLine, "Video: Zoom meeting window");
}

TEST(MenuBarCard, MuteButtonAndNotes) {
    struct Row {
        bool micMuted, zoomMuted;
        MuteNote note;
        const char* meterSymbol;
        const char* label;
        bool red;
        const char* tooltip;
    };
    // The mute made here wins over the one in Zoom: with both set, the note is mutedHere. Label,
    // red tint and tooltip follow the mute made here alone, while the meter symbol is struck
    // through for either.
    const Row rows[] = {
        {false, false, MuteNote::none, "mic.fill", "Mute", false, "Mute your microphone in the recording"},
        {false, true, MuteNote::mutedInZoom, "mic.slash.fill", "Mute", false, "Mute your microphone in the recording"},
        {true, false, MuteNote::mutedHere, "mic.slash.fill", "Unmute", true,
         "Your microphone is muted in the recording"},
        {true, true, MuteNote::mutedHere, "mic.slash.fill", "Unmute", true,
         "Your microphone is muted in the recording"},
    };
    for (const auto& row : rows) {
        auto s = cardIn(Phase::recording, RecordingSource::zoom, true);
        s.isMicMuted = row.micMuted;
        s.isMutedInZoom = row.zoomMuted;
        auto c = card(s);
        EXPECT_EQ(c.note, row.note) << row.micMuted << row.zoomMuted;
        EXPECT_EQ(c.microphoneMeterSymbol, row.meterSymbol);
        EXPECT_EQ(c.muteLabel, row.label);
        // The button's symbol can differ from the meter's. Muted in Zoom only, the button keeps
        // mic.fill, because pressing it would still mute, while the meter shows mic.slash.fill.
        EXPECT_EQ(c.muteSymbol, row.micMuted ? "mic.slash.fill" : "mic.fill");
        EXPECT_EQ(c.muteTintedRed, row.red);
        EXPECT_EQ(c.muteTooltip, row.tooltip);
    }
    EXPECT_EQ(muteNoteText(MuteNote::none), "");
    EXPECT_EQ(muteNoteText(MuteNote::mutedInZoom), "Muted in Zoom \u2013 your voice isn't recorded");
    EXPECT_EQ(muteNoteSymbol(MuteNote::mutedInZoom), "video.slash.fill");
    EXPECT_EQ(muteNoteText(MuteNote::mutedHere), "Microphone muted \u2013 only the meeting is recorded");
    // This note has a text but no symbol of its own, so an empty symbol doesn't mean that there is
    // no note.
    EXPECT_EQ(muteNoteSymbol(MuteNote::mutedHere), "");
}

// Pins locale, time zone and the current time, so that the date texts don't depend on the machine
// or the day the tests run.
class MenuBarRecent : public ::testing::Test {
protected:
    void SetUp() override {
        // "Now" is at(0), the same moment the recordings are dated back from, so a recording's age
        // in hours is exact.
        Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [] { return at(0); }});
    }
    // The environment is shared by the whole process. Without this reset, later tests would
    // inherit the fixed clock.
    void TearDown() override { Formatters::setEnvironment(std::nullopt); }

    // 4 March 2025, 09:05 UTC, less `hoursAgo`.
    static Date at(int hoursAgo) {
        return std::chrono::system_clock::from_time_t(1741079100) - std::chrono::hours(hoursAgo);
    }
    // Each recording gets a fresh id, so entries with equal titles stay distinct and can serve as
    // keys in the activities map.
    static Recording make(const std::string& title, int hoursAgo, ProcessingState state,
                          TranscriptState transcript = TranscriptState::none) {
        Recording r;
        r.id = Uuid::generate();
        r.title = title;
        r.startedAt = at(hoursAgo);
        // In seconds: 2 * 60 + 5, which the date line shows as "2m 5s".
        r.duration = 125;
        r.state = state;
        r.transcriptState = transcript;
        r.source = RecordingSource::inPerson;
        return r;
    }
};

TEST_F(MenuBarRecent, TheFourNewestNotBeingCaptured) {
    // Zero hours old, so the captured recording is the newest and would take the first row if it
    // weren't filtered out.
    std::vector<Recording> list{make("captured", 0, ProcessingState::recording)};
    // r1 is one hour old and r6 six, so the list is already newest first. Seven entries less the
    // captured one leave six, of which r1 to r4 are expected.
    for (int i = 1; i <= 6; ++i) list.push_back(make("r" + std::to_string(i), i, ProcessingState::ready));
    auto rows = recentRows(list, {});
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].title, "r" + std::to_string(i + 1));
    // Only the captured one: no rows, so no section.
    EXPECT_TRUE(recentRows({list[0]}, {}).empty());
    // The caller tells sections whether there are rows. An empty result therefore removes the
    // heading too, even though the store holds a recording.
    EXPECT_FALSE(sections(inPhase(Phase::recording), !recentRows({list[0]}, {}).empty()).recent);
}

TEST_F(MenuBarRecent, ActivityTextAndIndicators) {
    using P = ProcessingState;
    using T = TranscriptState;
    struct Row {
        P state;
        T transcript;
        bool activity;
        RecentIndicator indicator;
    };
    // The order of precedence: a running activity shows the spinner whatever the states say, then
    // a finished transcript wins even over a failed recording, then a failure of either kind
    // shows. A processing recording without an activity text gets no indicator.
    const Row rows[] = {
        {P::processing, T::none, true, RecentIndicator::spinner},
        {P::ready, T::done, true, RecentIndicator::spinner},
        {P::ready, T::done, false, RecentIndicator::transcript},
        {P::failed, T::done, false, RecentIndicator::transcript},
        {P::ready, T::failed, false, RecentIndicator::failure},
        {P::failed, T::none, false, RecentIndicator::failure},
        {P::ready, T::none, false, RecentIndicator::none},
        {P::ready, T::running, false, RecentIndicator::none},
        {P::processing, T::none, false, RecentIndicator::none},
    };
    for (const auto& row : rows) {
        auto r = make("Standup", 2, row.state, row.transcript);
        std::map<Uuid, std::string> activities;
        // Activities are looked up by recording id. With no entry for this id, the second line
        // falls back to the date.
        if (row.activity) activities[r.id] = "Saving recording…";
        auto shown = recentRows({r}, activities);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].indicator, row.indicator) << static_cast<int>(row.state) << static_cast<int>(row.transcript);
        EXPECT_EQ(shown[0].secondLineIsActivity, row.activity);
        EXPECT_EQ(shown[0].symbol, "person.3.fill");
        EXPECT_EQ(shown[0].id, r.id);
        if (row.activity)
            EXPECT_EQ(shown[0].secondLine, "Saving recording…");
        else
            EXPECT_EQ(shown[0].secondLine, dateLine(r));
    }
}

TEST_F(MenuBarRecent, DateLineIsTheShortDateAndDuration) {
    auto r = make("Standup", 2, ProcessingState::ready);
    // Built from the same Formatters calls, so this checks how the parts are joined. The next
    // check pins the duration literally, so that both sides can't go wrong together.
    EXPECT_EQ(dateLine(r), Formatters::shortDate(r.startedAt) + " \u00b7 " + Formatters::durationText(125));
    EXPECT_NE(dateLine(r).find("2m 5s"), std::string::npos) << dateLine(r);
}

}  // namespace
