/*
 * Stores posted notifications and counts setup calls, then reports each call as a string through
 * an optional callback.
 */
#pragma once

#include "Control/Notifier.h"

#include <functional>
#include <string>
#include <vector>

namespace murmelode::test {

// Keeps every notification posted, in order.
class FakeNotifier final : public Notifier {
public:
    struct Posted {
        std::string title;
        std::string body;
        bool operator==(const Posted&) const = default;
    };

    std::vector<Posted> posted;
    int setUpCalls = 0;
    // May stay empty. Pointing several fakes at one log lets a test check the order of calls
    // between them.
    std::function<void(const std::string&)> onEvent;  // "setUp" or "post <title>"

    void setUp() override {
        ++setUpCalls;
        if (onEvent) onEvent("setUp");
    }
    void post(const std::string& title, const std::string& body) override {
        // Stored before the callback runs, so a handler can already read this entry.
        posted.push_back({title, body});
        if (onEvent) onEvent("post " + title);
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(p.title);
        return out;
    }
};

}  // namespace murmelode::test
