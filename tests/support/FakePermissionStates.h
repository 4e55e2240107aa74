#pragma once

#include "Control/Permissions.h"

#include <functional>
#include <string>

namespace murmelode::test {

// Permission states a test sets; counts refreshes.
class FakePermissionStates final : public Permissions {
public:
    int refreshes = 0;
    std::function<void(const std::string&)> onEvent;  // "refresh"

    void refresh() override {
        ++refreshes;
        if (onEvent) onEvent("refresh");
    }
};

}  // namespace murmelode::test
