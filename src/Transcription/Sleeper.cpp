/*
 * Blocks a thread until a boot-time timer expires or a cancellation token fires. A timerfd carries
 * the deadline and an eventfd the cancellation, so one poll without a timeout waits for both. The
 * cancel callback holds a weak reference to the shared wake-up state, and a guard detaches the
 * eventfd from that state before the descriptor is closed.
 */
#include "Transcription/Sleeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <system_error>

namespace murmelode {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The cancellation callback outlives the sleep (tokens never forget callbacks), so
// it reaches the eventfd only through this and only while the sleep is running.
struct Wake {
    // Held across the write, so detach() cannot return, and the descriptor cannot be closed and
    // its number reused, while a signal is being written.
    std::mutex mutex;
    int fd = -1;

    void signal() {
        std::lock_guard lock(mutex);
        if (fd < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void detach() {
        std::lock_guard lock(mutex);
        fd = -1;
    }
};

std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

void BootTimeSleeper::sleep(double seconds, const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    // Written as a negation so that NaN returns here too, like zero and negative waits.
    if (!(seconds > 0)) return;

    Fd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    if (timer.fd < 0) throw lastError("timerfd_create");
    Fd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (event.fd < 0) throw lastError("eventfd");

    itimerspec spec{};
    // Capped at 1e9 s so that the cast cannot overflow, even for infinity. 2.25 s gives tv_sec 2
    // and tv_nsec 250000000.
    double whole = std::floor(std::min(seconds, 1e9));
    spec.it_value.tv_sec = static_cast<time_t>(whole);
    spec.it_value.tv_nsec = static_cast<long>((std::min(seconds, 1e9) - whole) * 1e9);
    // An all-zero value would disarm the timer and leave the poll waiting for cancellation alone.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (::timerfd_settime(timer.fd, 0, &spec, nullptr) != 0) throw lastError("timerfd_settime");

    auto wake = std::make_shared<Wake>();
    wake->fd = event.fd;
    // Declared after `event`, so on every exit it is destroyed first, while the descriptor is
    // still open.
    struct Detach {
        std::shared_ptr<Wake> wake;
        ~Detach() { wake->detach(); }
    } detach{wake};
    std::weak_ptr<Wake> weak = wake;
    auto registration = cancellation.onCancel([weak] {
        if (auto w = weak.lock()) w->signal();
    });

    pollfd fds[2] = {{timer.fd, POLLIN, 0}, {event.fd, POLLIN, 0}};
    for (;;) {
        // Checked after registering, so a cancellation during the set-up is noticed without
        // relying on the callback.
        if (cancellation.isCancelled()) throw CancelledError();
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw lastError("poll");
        }
        if (fds[1].revents != 0 || cancellation.isCancelled()) throw CancelledError();
        if (fds[0].revents != 0) return;
    }
}

double BootTimeSleeper::now() const {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::shared_ptr<Sleeper> BootTimeSleeper::shared() {
    static auto* instance = new std::shared_ptr<Sleeper>(std::make_shared<BootTimeSleeper>());
    return *instance;
}

}  // namespace murmelode
