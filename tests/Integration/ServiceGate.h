#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace murmelode::test {

inline bool envIsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether the run promises every real service (scripts/services start sets it).
inline bool servicesRequired() {
    const char* value = std::getenv("MURMELODE_TEST_SERVICES");
    return value && std::string_view(value) == "1";
}

}  // namespace murmelode::test

// Skips the test when `available` is false, unless the run promises the service.
#define MURMELODE_REQUIRE_SERVICE(available, what)                                      \
    do {                                                                                \
        if (!(available)) {                                                             \
            if (::murmelode::test::servicesRequired()) FAIL() << what << " is missing"; \
            GTEST_SKIP() << what << " is not available";                                \
        }                                                                               \
    } while (0)
