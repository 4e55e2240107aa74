// The library's transcript through assistive tools: a segment's timestamp is a
// button in the accessibility tree, and pressing it plays the recording from
// that segment, as the player's position shows.

#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Media/MediaTestFiles.h"
#include "Road/RoadSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

using namespace murmelode;
using namespace murmelode::test;
namespace fs = std::filesystem;

namespace {

// A ready, transcribed recording as an earlier run left it: a 20 s tone and three
// segments, 6 s apart.
Recording writeTranscribedRecording(const fs::path& library, const std::vector<std::string>& texts) {
    Recording r;
    r.id = Uuid::generate();
    r.title = "Timestamp road";
    r.source = RecordingSource::inPerson;
    r.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    r.duration = 20;
    r.mediaFileName = "Timestamp road.m4a";
    r.hasMicrophoneTrack = true;
    r.state = ProcessingState::ready;
    r.transcriptState = TranscriptState::done;
    r.transcriptEngine = "Deepgram";
    r.folder = library / "2025-03-04 09-05 In-Person Meeting";
    fs::create_directories(r.folder / "Source");
    murmelode::testing::ToneTrack tone;
    tone.segments = {{0, 20, 440, {0.2f}}};
    murmelode::testing::writeToneTrack(r.folder / *r.mediaFileName, tone);
    std::ofstream(r.folder / "recording.json") << encodeRecording(r);
    Transcript t;
    t.engine = "Deepgram";
    t.createdAt = r.startedAt;
    for (std::size_t i = 0; i < texts.size(); ++i)
        t.segments.push_back(TranscriptSegment{Uuid::generate(), i * 6.0, i * 6.0 + 5,
                                               "Speaker " + std::to_string(i % 2 + 1), texts[i]});
    std::ofstream(r.folder / "transcript.json") << encodeTranscript(t);
    return r;
}

}  // namespace

TEST_F(RoadTest, WithoutATrayASegmentsTimestampPressedThroughTheAccessibilityTreePlaysFromThere) {
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}, {"zoomStartMode", "\"manual\""}});
    const std::vector<std::string> texts{"We start with the budget.", "Then the hiring plan.",
                                         "And last, the offsite."};
    const Recording r = writeTranscribedRecording(home.library(), texts);
    launch(home);
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    Node window = waitForWindow(app, "Murmelode", startTimeout);
    Node row = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, r.title, stepTimeout);
    Node library = openFromRecentRow(app, row, r.title);
    auto segments = waitForSegments(library, texts);

    // The second segment's timestamp: a button of its own, named by the time, telling what it does.
    Node stamp = driver->waitFor(segments[1], ATSPI_ROLE_PUSH_BUTTON, "00:06", stepTimeout);
    EXPECT_EQ(stamp.description(), "Play from here");
    driver->press(stamp, stepTimeout);

    // Playing from 6 s: the Pause button, and the position label between 00:06 and the next segment.
    const std::regex fromThere("00:(0[6-9]|1[01])");
    waitFor(
        [&] {
            auto position = driver->findWhere(library, [&](const Node& n) {
                return n.role() == ATSPI_ROLE_LABEL && std::regex_match(n.name(), fromThere);
            });
            return position && driver->find(library, ATSPI_ROLE_PUSH_BUTTON, "Pause");
        },
        stepTimeout, "the player playing from 00:06 (a “Pause” button and the position label)",
        [&] { return driver->outline(library); });
    screenshotWindow("Murmelode Library", output / "timestamp-pressed.png");

    driver->press(library, ATSPI_ROLE_PUSH_BUTTON, "Pause", stepTimeout);
    raiseWindow("Murmelode");
    quitFrom(window);
}
