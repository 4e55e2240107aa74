#pragma once

#include <string>

namespace murmelode {

// The one channel for local user notifications. Each post is a new notification
// that replaces no earlier one, delivered at once with the given title and body
// and nothing else (no sound, no actions). Nothing is reported back: a refused or
// failed post is dropped. Main thread; both calls return at once.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Asks once for permission to show alerts with sound; the answer is ignored.
    virtual void setUp() = 0;
    virtual void post(const std::string& title, const std::string& body) = 0;
};

}  // namespace murmelode
