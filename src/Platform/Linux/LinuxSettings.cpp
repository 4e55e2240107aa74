/*
 * Wires the settings to their Linux backends; the defaults file is read right here, since its
 * store loads on construction, under the domain named by Keychain::ownBundleService().
 */
#include "Platform/Linux/LinuxSettings.h"

#include "Platform/Linux/JsonFileDefaultsStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/Linux/XdgDirectories.h"

namespace murmelode {

AppSettings::Collaborators linuxSettingsCollaborators() {
    AppSettings::Collaborators c;
    c.defaults =
        std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultFolder(), Keychain::ownBundleService());
    c.secrets = std::make_shared<SecretServiceStore>();
    c.folders = Xdg::userFolders();
    return c;
}

}  // namespace murmelode
