/*
 * Answers trust checks from a flag the test sets; prompting is counted and grants nothing.
 */
#pragma once

#include "Control/AccessibilityTrust.h"

namespace murmelode::test {

class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    bool trusted = false;
    int prompts = 0;

    bool isTrusted() override { return trusted; }
    void promptForTrust() override { ++prompts; }
};

}  // namespace murmelode::test
