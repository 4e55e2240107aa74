#pragma once

#include "Control/ZoomMuteSource.h"

#include <optional>

namespace murmelode::test {

// Answers what the test says Zoom shows.
class FakeZoomMuteSource final : public ZoomMuteSource {
public:
    std::optional<bool> answer;
    int reads = 0;
    int forgets = 0;

    std::optional<bool> isMutedInZoom() override {
        ++reads;
        return answer;
    }
    void forgetEarlierAnswers() override { ++forgets; }
};

}  // namespace murmelode::test
