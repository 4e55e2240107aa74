#pragma once

// The program's controller wiring (Wiring/LinuxWiring.h) with settings of the test's
// own: every collaborator is the real Linux one except the notifier and the prompt's
// panel, which the caller gives.

#include "Control/AppController.h"

#include <memory>
#include <string>

namespace murmelode {
class Executor;
class Notifier;
class ZoomPromptPresenter;
}  // namespace murmelode

namespace murmelode::test {

struct WiringOptions {
    std::shared_ptr<Executor> executor;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<ZoomPromptPresenter> presenter;
    // The Secret Service items' service attribute; empty: the program's own. Tests
    // name their own so they never touch a user's keys.
    std::string keyService;
};

// Reads HOME and the XDG variables now: point them at a temporary folder first.
// The settings are loaded (and may be changed) before the controller is created.
AppController::Collaborators linuxCollaborators(const WiringOptions& options);

}  // namespace murmelode::test
