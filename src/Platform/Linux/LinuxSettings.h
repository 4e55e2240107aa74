#pragma once

#include "Core/AppSettings.h"

namespace murmelode {

// The real collaborators of the program's settings: the JSON defaults file of the
// application's domain, the Secret Service and the XDG folders.
AppSettings::Collaborators linuxSettingsCollaborators();

}  // namespace murmelode
