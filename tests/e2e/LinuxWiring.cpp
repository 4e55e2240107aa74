/*
 * Builds the collaborators for one controller from the caller's options, so that the settings,
 * permissions and Zoom prompt are made first and the last two share one executor.
 */
#include "e2e/LinuxWiring.h"

#include "Control/Permissions.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Platform/Linux/LinuxSettings.h"
#include "Wiring/LinuxWiring.h"

namespace murmelode::test {

AppController::Collaborators linuxCollaborators(const WiringOptions& options) {
    auto executor = options.executor ? options.executor : mainExecutor();

    auto settingsParts = linuxSettingsCollaborators();
    // Has to come before AppSettings is built from these parts.
    if (!options.keyService.empty()) settingsParts.ownService = options.keyService;
    auto settings = std::make_shared<AppSettings>(settingsParts);

    return linuxControllerCollaborators(settings, makeLinuxPermissions(executor), options.notifier,
                                        ZoomPrompt::create(options.presenter, executor), executor);
}

}  // namespace murmelode::test
