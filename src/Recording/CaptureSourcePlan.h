#pragma once

#include "Recording/CaptureConfiguration.h"
#include "Recording/CaptureSources.h"
#include "Recording/TrackWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// How a capture's sources are chosen and set up: pure rules over a snapshot of
// the shareable content, so they can be checked without a display server.
namespace CaptureSourcePlan {

struct VideoSize {
    int width = 2;
    int height = 2;
    bool operator==(const VideoSize&) const = default;
};

// The filmed size of content `baseWidth` × `baseHeight` points: scaled by
// `pixelsPerPoint`, at most 1920 pixels wide (height scaled alike), each side
// truncated, at least 2 and even.
VideoSize videoSize(double baseWidth, double baseHeight, double pixelsPerPoint);

// A frame rate below 1 counts as 1.
int effectiveFrameRate(int frameRate);

// width × height × frame rate × 0.12, truncated.
std::int64_t averageBitRate(VideoSize size, int frameRate);

// H.264 settings of the screen track: the size, its bit rate, the frame rate
// and a key frame at least every 4 seconds at that rate.
VideoSettings screenVideoSettings(VideoSize size, int frameRate);

// Applications whose id begins with "us.zoom", in the content's order.
std::vector<CaptureApplication> zoomApplications(const ShareableContent& content);

// The Zoom meeting window: among Zoom's windows wider than 200 points, the
// first titled "Zoom Meeting", "Zoom Webinar" or "Meeting", else the largest
// on-screen one (the earlier on equal areas), else none.
std::optional<CaptureWindow> zoomMeetingWindow(const ShareableContent& content,
                                               const std::vector<CaptureApplication>& zoomApps);

// The screen's name, or "Screen " and the id when no connected screen has it.
std::string screenName(std::uint32_t displayID, const std::vector<CaptureScreen>& screens);

// The device to record: the one with `uniqueID` when given and connected, else
// the default input; none when there is no input at all.
std::optional<MicrophoneDevice> chooseMicrophone(MicrophoneProvider& provider,
                                                 const std::optional<std::string>& uniqueID);

struct VideoPlan {
    VideoStreamConfiguration configuration;
    VideoSettings writerSettings;
    std::string description;  // what the video shows, for the user
};

struct StreamPlan {
    AudioStreamConfiguration audio;
    std::optional<VideoPlan> video;
};

struct PlanInput {
    ShareableContent content;
    std::optional<std::uint32_t> mainDisplayID;
    std::vector<CaptureScreen> screens;
    double pixelsPerPoint = 1.0;
    std::string ownBundleIdentifier;
};

// The meeting-audio stream and, when the configuration films, the video stream
// with its writer settings. Throws CaptureError::noDisplay when the content has
// no display (checked first), CaptureError::zoomNotRunning for a Zoom recording
// without a Zoom application.
StreamPlan planStreams(const CaptureConfiguration& configuration, const PlanInput& input);

}  // namespace CaptureSourcePlan

}  // namespace murmelode
