/*
 * Assembles what the controller needs on Linux: platform classes are created here and passed into
 * the shared ones as collaborators. The store, the Zoom monitor, the capture sessions and the mute
 * observer all get the same executor, and one permissions object serves both the controller and
 * the accessibility trust. Nothing is kept here; the results belong to the caller.
 */
#include "Wiring/LinuxWiring.h"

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
#include "Platform/Linux/LinuxZoomEvidence.h"
#include "Platform/Linux/X11PointerLocation.h"
#include "Platform/Linux/XdgAutostart.h"
#include "Recording/ZoomMonitor.h"
#include "Recording/ZoomMuteObserver.h"

namespace murmelode {

std::shared_ptr<Permissions> makeLinuxPermissions(std::shared_ptr<Executor> executor) {
    return std::make_shared<Permissions>(Permissions::Collaborators{
        std::make_shared<LinuxPermissionProbes>(), std::make_shared<XdgAutostart>(), std::move(executor)});
}

AppController::Collaborators linuxControllerCollaborators(std::shared_ptr<AppSettings> settings,
                                                          std::shared_ptr<Permissions> permissions,
                                                          std::shared_ptr<Notifier> notifier,
                                                          std::shared_ptr<ZoomPrompt> prompt,
                                                          std::shared_ptr<Executor> executor) {
    AppController::Collaborators c;
    c.settings = settings;
    c.store = std::make_shared<RecordingStore>(settings, std::make_shared<FreedesktopTrash>(), nullptr, executor);
    // One evidence for the monitor and the mute reader, which looks for Zoom's process.
    auto evidence = std::make_shared<LinuxZoomEvidence>();
    c.zoom = ZoomMonitor::create(evidence, executor);
    c.permissions = permissions;
    c.makeCaptureSession = captureEngineSessions(makeLinuxCapturePlatform(), executor);
    c.media = makeMediaProcessing();
    // The lambda holds the evidence by shared pointer, so the list of running applications can be
    // read for as long as the lambda is kept.
    c.zoomMute = makeZoomMuteSource(ZoomMuteObserver::create(
        std::make_shared<AtspiAccessibilityTree>(), [evidence] { return evidence->runningApplications(); }, executor));
    c.accessibility = makePermissionsAccessibilityTrust(permissions, notifier);
    // Moved only here, because the accessibility trust above still needs the notifier; an earlier
    // move would leave it a null pointer.
    c.notifier = std::move(notifier);
    c.prompt = std::move(prompt);
    c.pointer = std::make_shared<X11PointerLocation>();
    // Moved last, after the copies above have been taken.
    c.executor = std::move(executor);
    return c;
}

}  // namespace murmelode
