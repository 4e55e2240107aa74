#pragma once

// A controller built from the real settings, store, Zoom monitor and prompt over
// fakes of the platform, in virtual time.

#include "Async/ManualExecutor.h"
#include "Control/AppController.h"
#include "Control/DriveCopying.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Core/RecordingStore.h"
#include "Recording/ZoomMonitor.h"
#include "support/FakeAccessibilityTrust.h"
#include "support/FakeCaptureSession.h"
#include "support/FakeDriveCopying.h"
#include "support/FakeMediaProcessing.h"
#include "support/FakeNotifier.h"
#include "support/FakePermissionStates.h"
#include "support/FakePointerLocation.h"
#include "support/FakeTranscriber.h"
#include "support/FakeTrash.h"
#include "support/FakeZoomMuteSource.h"
#include "support/FakeZoomPromptPresenter.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmelode::test {

namespace fs = std::filesystem;

// Zoom as the monitor sees it; counts polls.
class FakeZoomEvidence final : public ZoomEvidence {
public:
    bool zoomInMeeting = false;
    int polls = 0;
    std::function<void()> onPoll;

    std::vector<RunningApplication> runningApplications() override {
        ++polls;
        if (onPoll) onPoll();
        if (!zoomInMeeting) return {};
        return {{4242, std::string("us.zoom.xos")}};
    }
    std::vector<AudioInputProcess> audioInputProcesses() override {
        if (!zoomInMeeting) return {};
        return {{std::string("us.zoom.xos"), true}};
    }
    std::vector<OnScreenWindow> onScreenWindows() override { return {}; }
};

class ControllerTest : public ::testing::Test {
protected:
    // 4 March 2025, 09:05:30 UTC.
    static constexpr std::time_t startTime = 1741079130;

    ControllerTest();
    ~ControllerTest() override;

    // Builds the controller (start-up runs here).
    void makeController();
    // Starts a recording and lets it reach the recording phase.
    void startRecording(RecordingSource source = RecordingSource::systemAudio);
    // Lets every held start, stop and render go on and runs until idle.
    void finishEverything();
    void run() { exec->runUntilIdle(); }

    // The wall clock the controller and store read: the virtual clock plus a skew.
    Date now() const;

    // A record written into the library as an earlier run left it.
    Recording writeRecord(const std::string& folderName, ProcessingState state, bool hasVideo,
                          const std::vector<std::string>& sourceFiles, Date startedAt = Date{});
    static void touch(const fs::path& file);
    std::vector<std::string> libraryEntries() const;
    // A rendered recording as an earlier run left it: state ready, a final media
    // file beside "recording.json". Call before makeController, or reload the store.
    Recording writeReadyRecord(const std::string& folderName, Date startedAt = Date{});
    // The file's whole text; empty when it cannot be read.
    static std::string readFile(const fs::path& file);
    // The record as "recording.json" holds it now.
    std::optional<Recording> recordOnDisk(const Recording& recording) const;

    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    fs::path dir;
    fs::path library;
    double skew = 0;

    std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    std::shared_ptr<RecordingStore> store;
    std::shared_ptr<FakeZoomEvidence> evidence = std::make_shared<FakeZoomEvidence>();
    std::shared_ptr<ZoomMonitor> zoom;
    std::shared_ptr<FakePermissionStates> permissions = std::make_shared<FakePermissionStates>();
    FakeCaptureSessions sessions{exec};
    std::shared_ptr<FakeMediaProcessing> media = std::make_shared<FakeMediaProcessing>(exec);
    std::shared_ptr<FakeZoomMuteSource> zoomMute = std::make_shared<FakeZoomMuteSource>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeZoomPromptPresenter> presenter = std::make_shared<FakeZoomPromptPresenter>();
    std::shared_ptr<ZoomPrompt> prompt;
    std::shared_ptr<FakeAccessibilityTrust> accessibility = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakePointerLocation> pointer = std::make_shared<FakePointerLocation>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(exec);
    // None: the controller's own choice, the transcription service.
    Transcribing::Factory makeTranscriber = transcriber->factory();
    // The transcription service's temporary folder (set up with `dir`).
    fs::path temporaryDirectory;
    // The real copier into `driveRoot`; a test may put a FakeDriveCopying here before
    // makeController.
    std::shared_ptr<DriveCopying> drive = makeDriveCopying(exec);
    std::shared_ptr<FakeDriveCopying> fakeDrive = std::make_shared<FakeDriveCopying>(exec);
    fs::path driveRoot;

    std::shared_ptr<AppController> controller;
};

}  // namespace murmelode::test
