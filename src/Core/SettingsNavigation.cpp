/*
 * Creates the single shared settings navigation object on first use.
 */
#include "Core/SettingsNavigation.h"

namespace murmelode {

SettingsNavigation& SettingsNavigation::shared() {
    static SettingsNavigation instance;
    return instance;
}

}  // namespace murmelode
