#include "e2e/LinuxWiring.h"

#include "Control/AccessibilityTrust.h"
#include "Control/CaptureSession.h"
#include "Control/MediaProcessing.h"
#include "Control/Permissions.h"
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

// Accessibility access is the desktop's accessibility bus being on, as the
// permissions last read it; asking goes through their request (as the program does).
class PermissionsAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit PermissionsAccessibilityTrust(std::shared_ptr<Permissions> permissions)
        : permissions_(std::move(permissions)) {}
    bool isTrusted() override { return permissions_->accessibility.get() == Permissions::Status::granted; }
    void promptForTrust() override { permissions_->requestAccessibility(); }

private:
    std::shared_ptr<Permissions> permissions_;
};

}  // namespace

AppController::Collaborators linuxCollaborators(const WiringOptions& options) {
    auto executor = options.executor ? options.executor : mainExecutor();

    auto settingsParts = linuxSettingsCollaborators();
    if (!options.keyService.empty()) settingsParts.ownService = options.keyService;
    auto settings = std::make_shared<AppSettings>(settingsParts);

    Permissions::Collaborators permissionParts;
    permissionParts.probes = std::make_shared<LinuxPermissionProbes>();
    permissionParts.loginItem = std::make_shared<XdgAutostart>();
    permissionParts.executor = executor;
    auto permissions = std::make_shared<Permissions>(permissionParts);

    auto evidence = std::make_shared<LinuxZoomEvidence>();
    auto muteObserver = ZoomMuteObserver::create(
        std::make_shared<AtspiAccessibilityTree>(), [evidence] { return evidence->runningApplications(); }, executor);

    AppController::Collaborators c;
    c.settings = settings;
    c.store = std::make_shared<RecordingStore>(settings, std::make_shared<FreedesktopTrash>(), nullptr, executor);
    c.zoom = ZoomMonitor::create(evidence, executor);
    c.permissions = permissions;
    c.makeCaptureSession = captureEngineSessions(makeLinuxCapturePlatform(), executor);
    c.media = makeMediaProcessing();
    c.zoomMute = makeZoomMuteSource(muteObserver);
    c.notifier = options.notifier;
    c.prompt = ZoomPrompt::create(options.presenter, executor);
    c.accessibility = std::make_shared<PermissionsAccessibilityTrust>(permissions);
    c.pointer = std::make_shared<X11PointerLocation>();
    // Transcriber and Drive copying: the controller's own, the service and DriveSync.
    c.executor = executor;
    return c;
}

}  // namespace murmelode::test
