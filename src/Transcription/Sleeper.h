#pragma once

#include "Async/Cancellation.h"

#include <memory>

namespace murmelode {

// Blocking waits for engines that poll a remote job from a worker thread.
class Sleeper {
public:
    virtual ~Sleeper() = default;

    // Blocks the calling thread for `seconds`, counting time the computer spends
    // suspended. Throws CancelledError as soon as `cancellation` fires (at once when
    // it already has).
    virtual void sleep(double seconds, const CancellationToken& cancellation) = 0;
    // Seconds on the same clock, from an arbitrary origin.
    virtual double now() const = 0;
};

// Sleeps on CLOCK_BOOTTIME, so a poll interval that spans a suspend of the
// computer is not stretched by it.
class BootTimeSleeper : public Sleeper {
public:
    void sleep(double seconds, const CancellationToken& cancellation) override;
    double now() const override;

    static std::shared_ptr<Sleeper> shared();
};

}  // namespace murmelode
