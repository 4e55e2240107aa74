#pragma once

#include "Control/AppController.h"

#include <memory>

namespace murmelode {

class AppSettings;
class Executor;
class Notifier;
class Permissions;
class ZoomPrompt;

// The permissions over this desktop's probes and autostart folder.
std::shared_ptr<Permissions> makeLinuxPermissions(std::shared_ptr<Executor> executor);

// Every collaborator of the controller as the real Linux one, except the two that
// need the windowing toolkit (the notifier and the prompt), which the caller gives.
// The transcriber and Drive copying are left to the controller's own defaults.
AppController::Collaborators linuxControllerCollaborators(std::shared_ptr<AppSettings> settings,
                                                          std::shared_ptr<Permissions> permissions,
                                                          std::shared_ptr<Notifier> notifier,
                                                          std::shared_ptr<ZoomPrompt> prompt,
                                                          std::shared_ptr<Executor> executor);

}  // namespace murmelode
