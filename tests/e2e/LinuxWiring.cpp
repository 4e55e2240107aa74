#include "e2e/LinuxWiring.h"

#include "Control/AccessibilityTrust.h"
#include "Control/CaptureSession.h"
#include "Control/DriveCopying.h"
#include "Control/MediaProcessing.h"
#include "Control/Permissions.h"
#include "Control/Transcribing.h"
#include "Control/ZoomMuteSource.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
#include "Platform/Linux/AtspiAccessibilityTree.h"
#include "Platform/Linux/FreedesktopTrash.h"
#include "Platform/Linux/LinuxCaptureStreams.h"
#include "Platform/Linux/LinuxPermissionProbes.h"
#include "Platform/Linux/LinuxSettings.h"
#include "Platform/Linux/LinuxZoomEvidence.h"
#include "Platform/Linux/X11PointerLocation.h"
#include "Platform/Linux/XdgAutostart.h"
#include "Recording/ZoomMonitor.h"
#include "Recording/ZoomMuteObserver.h"

namespace murmelode::test {

namespace {

// Accessibility on Linux is one switch of the desktop's accessibility bus.
class ProbeAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit ProbeAccessibilityTrust(std::shared_ptr<PermissionProbes> probes) : probes_(std::move(probes)) {}
    bool isTrusted() override { return probes_->accessibilityEnabled(); }
    void promptForTrust() override { probes_->enableAccessibility(); }

private:
    std::shared_ptr<PermissionProbes> probes_;
};

}  // namespace

AppController::Collaborators linuxCollaborators(const WiringOptions& options) {
    auto executor = options.executor ? options.executor : mainExecutor();

    auto settingsParts = linuxSettingsCollaborators();
    if (!options.keyService.empty()) settingsParts.ownService = options.keyService;
    auto settings = std::make_shared<AppSettings>(settingsParts);

    auto probes = std::make_shared<LinuxPermissionProbes>();
    Permissions::Collaborators permissionParts;
    permissionParts.probes = probes;
    permissionParts.loginItem = std::make_shared<XdgAutostart>();
    permissionParts.executor = executor;

    auto muteObserver = ZoomMuteObserver::create(std::make_shared<AtspiAccessibilityTree>(),
                                                 &LinuxZoomEvidence::listApplications, executor);

    TranscriptionService::Collaborators transcription;
    transcription.executor = executor;

    AppController::Collaborators c;
    c.settings = settings;
    c.store = std::make_shared<RecordingStore>(settings, std::make_shared<FreedesktopTrash>(), nullptr, executor);
    c.zoom = ZoomMonitor::create(std::make_shared<LinuxZoomEvidence>(), executor);
    c.permissions = std::make_shared<Permissions>(permissionParts);
    c.makeCaptureSession = captureEngineSessions(makeLinuxCapturePlatform(), executor);
    c.media = makeMediaProcessing();
    c.zoomMute = makeZoomMuteSource(muteObserver);
    c.notifier = options.notifier;
    c.prompt = ZoomPrompt::create(options.presenter, executor);
    c.accessibility = std::make_shared<ProbeAccessibilityTrust>(probes);
    c.pointer = std::make_shared<X11PointerLocation>();
    c.makeTranscriber = transcriptionServiceFactory(transcription);
    c.drive = makeDriveCopying(executor);
    c.executor = executor;
    return c;
}

}  // namespace murmelode::test
