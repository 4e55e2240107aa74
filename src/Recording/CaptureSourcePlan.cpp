/*
 * Decides what a capture takes in, working from a snapshot of displays, windows and applications,
 * and starts nothing itself. planStreams picks a display, builds the application filter for the
 * audio and, if video is wanted, chooses a window or display to film. The size of that choice
 * passes through videoSize into both the stream and the writer settings, so the two agree. No
 * state is kept between calls. Choosing a microphone is separate and asks the provider directly.
 */
#include "Recording/CaptureSourcePlan.h"

#include "Recording/CaptureError.h"

#include <algorithm>
#include <cmath>

namespace murmelode::CaptureSourcePlan {

namespace {

// Limits the width only; the height follows in proportion and has no limit of its own here.
constexpr double maxVideoWidth = 1920;

int wholeEvenSide(double side) {
    double t = std::trunc(side);
    // NaN, infinities and anything under 2 end as the smallest even side.
    if (!std::isfinite(t) || t < 2) return 2;
    // Limited before the cast, since converting a double that does not fit an int is undefined.
    if (t > 1'000'000) t = 1'000'000;
    auto v = static_cast<int>(t);
    if (v % 2 != 0) v -= 1;
    return v;
}

}  // namespace

// A display of 1512 by 982 at 2 pixels per point is 3024 by 1964; scaled to a width of 1920 the
// height is 1246.98, which becomes 1246.
VideoSize videoSize(double baseWidth, double baseHeight, double pixelsPerPoint) {
    // Written as a negation so that NaN is caught along with zero and negative scales.
    if (!(pixelsPerPoint > 0) || !std::isfinite(pixelsPerPoint)) pixelsPerPoint = 1.0;
    double w = baseWidth * pixelsPerPoint;
    double h = baseHeight * pixelsPerPoint;
    if (w > maxVideoWidth) {
        h = h * (maxVideoWidth / w);
        w = maxVideoWidth;
    }
    return {wholeEvenSide(w), wholeEvenSide(h)};
}

int effectiveFrameRate(int frameRate) { return std::max(1, frameRate); }

std::int64_t averageBitRate(VideoSize size, int frameRate) {
    const double bits = double(size.width) * double(size.height) * double(effectiveFrameRate(frameRate)) * 0.12;
    return static_cast<std::int64_t>(bits);
}

VideoSettings screenVideoSettings(VideoSize size, int frameRate) {
    const int fps = effectiveFrameRate(frameRate);
    VideoSettings s;
    s.width = size.width;
    s.height = size.height;
    s.averageBitRate = averageBitRate(size, fps);
    s.expectedSourceFrameRate = fps;
    // Four seconds' worth of frames, 60 at 15 frames per second.
    s.maxKeyFrameInterval = fps * 4;
    return s;
}

// Matching by prefix also takes in applications whose identifiers continue after it.
std::vector<CaptureApplication> zoomApplications(const ShareableContent& content) {
    std::vector<CaptureApplication> apps;
    for (const auto& a : content.applications)
        if (a.bundleIdentifier.starts_with("us.zoom")) apps.push_back(a);
    return apps;
}

std::optional<CaptureWindow> zoomMeetingWindow(const ShareableContent& content,
                                               const std::vector<CaptureApplication>& zoomApps) {
    // The pointers refer into content; the chosen window is returned as a copy.
    std::vector<const CaptureWindow*> candidates;
    for (const auto& w : content.windows) {
        if (!w.owningProcessID) continue;
        const bool zoomOwned = std::any_of(zoomApps.begin(), zoomApps.end(), [&](const CaptureApplication& a) {
            return a.processID == *w.owningProcessID;
        });
        // Narrow windows are left out here, so even a matching title cannot select one.
        if (zoomOwned && w.frame.width > 200) candidates.push_back(&w);
    }
    // A known title wins in list order, even for a window that is not on screen.
    for (const auto* w : candidates) {
        const std::string title = w->title.value_or("");
        if (title == "Zoom Meeting" || title == "Zoom Webinar" || title == "Meeting") return *w;
    }
    const CaptureWindow* best = nullptr;
    double bestArea = 0;
    // Otherwise the largest window on screen is taken; of equal ones the first stays.
    for (const auto* w : candidates) {
        if (!w->isOnScreen) continue;
        const double area = w->frame.width * w->frame.height;
        if (!best || area > bestArea) {
            best = w;
            bestArea = area;
        }
    }
    if (best) return *best;
    return std::nullopt;
}

std::string screenName(std::uint32_t displayID, const std::vector<CaptureScreen>& screens) {
    for (const auto& s : screens)
        if (s.displayID == displayID) return s.localizedName;
    // A display missing from the list still gets a name, such as "Screen 3".
    return "Screen " + std::to_string(displayID);
}

std::optional<MicrophoneDevice> chooseMicrophone(MicrophoneProvider& provider,
                                                 const std::optional<std::string>& uniqueID) {
    if (uniqueID && !uniqueID->empty()) {
        // A device that is no longer found falls through to the default input without an error.
        if (auto d = provider.device(*uniqueID)) return d;
    }
    return provider.defaultDevice();
}

StreamPlan planStreams(const CaptureConfiguration& configuration, const PlanInput& input) {
    const ShareableContent& content = input.content;

    // The capture display: the main one if listed, else the first.
    const CaptureDisplay* captureDisplay = nullptr;
    if (input.mainDisplayID) {
        for (const auto& d : content.displays)
            if (d.displayID == *input.mainDisplayID) {
                captureDisplay = &d;
                break;
            }
    }
    if (!captureDisplay && !content.displays.empty()) captureDisplay = &content.displays.front();
    // Audio needs a display as well, because its filter is tied to one.
    if (!captureDisplay) throw CaptureError::noDisplay();

    const auto zoomApps = zoomApplications(content);
    std::vector<CaptureApplication> ownApps;
    if (!input.ownBundleIdentifier.empty())
        for (const auto& a : content.applications)
            if (a.bundleIdentifier == input.ownBundleIdentifier) ownApps.push_back(a);

    const bool zoom = configuration.source == RecordingSource::zoom;
    if (zoom && zoomApps.empty()) throw CaptureError::zoomNotRunning();

    // Shared by audio and whole-display video, so both cover the same applications: for Zoom only
    // its own, otherwise everything except this program.
    auto appFilter = [&](const CaptureDisplay& display) {
        ContentFilter f;
        f.displayID = display.displayID;
        if (zoom) {
            f.kind = ContentFilter::Kind::displayIncludingApplications;
            f.applications = zoomApps;
        } else {
            f.kind = ContentFilter::Kind::displayExcludingApplications;
            f.applications = ownApps;
        }
        return f;
    };

    StreamPlan plan;
    plan.audio.filter = appFilter(*captureDisplay);
    plan.audio.sampleRate = 48000;
    plan.audio.channelCount = 2;
    plan.audio.excludesCurrentProcessAudio = true;

    // Checking the flag alone is enough, as the engine asks for no plan when recording in person.
    if (!configuration.captureVideo) return plan;

    VideoPlan video;
    double baseWidth = 0;
    double baseHeight = 0;
    std::optional<CaptureWindow> window;
    // A meeting window takes precedence over the configured display. Without one a display is
    // filmed, still showing only Zoom's applications.
    if (zoom) window = zoomMeetingWindow(content, zoomApps);
    if (window) {
        video.configuration.filter.kind = ContentFilter::Kind::window;
        video.configuration.filter.window = window;
        baseWidth = window->frame.width;
        baseHeight = window->frame.height;
        video.description = "Zoom meeting window";
    } else {
        // Stays the capture display when no display is configured or the configured one is not
        // listed.
        const CaptureDisplay* filmed = captureDisplay;
        if (configuration.displayID) {
            for (const auto& d : content.displays)
                if (d.displayID == *configuration.displayID) {
                    filmed = &d;
                    break;
                }
        }
        video.configuration.filter = appFilter(*filmed);
        baseWidth = filmed->width;
        baseHeight = filmed->height;
        video.description = screenName(filmed->displayID, input.screens);
    }

    const VideoSize size = videoSize(baseWidth, baseHeight, input.pixelsPerPoint);
    const int fps = effectiveFrameRate(configuration.frameRate);
    video.configuration.width = size.width;
    video.configuration.height = size.height;
    video.configuration.scalesToFit = true;
    video.configuration.preservesAspectRatio = true;
    // The shortest time between two frames, 1/15 s at 15 frames per second; fps is at least 1, so
    // the divisor is never zero.
    video.configuration.minimumFrameInterval = MediaTime(1, fps);
    video.configuration.pixelFormat = PixelFormat::nv12;
    video.configuration.queueDepth = 6;
    video.configuration.showsCursor = true;
    video.writerSettings = screenVideoSettings(size, fps);
    plan.video = std::move(video);
    return plan;
}

}  // namespace murmelode::CaptureSourcePlan
