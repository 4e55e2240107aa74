#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace murmelode {

// The media player under the library's player model, without any toolkit type:
// Qt Multimedia in the program, a fake on the test clock in tests. Main thread
// only; callbacks run on the main thread, never from inside the call that
// installed them and never after the player is gone.
class MediaPlayer {
public:
    using ObserverToken = std::uint64_t;

    virtual ~MediaPlayer() = default;

    // Makes the file the current item, replacing any earlier one. Playing or
    // paused stays as it was.
    virtual void replaceCurrentItem(const std::filesystem::path& file) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Non-zero while playing.
    virtual double rate() const = 0;
    // Moves to exactly that time (no key-frame snapping); not awaited.
    virtual void seekExact(double seconds) = 0;
    // The current item's length in seconds, once known; none when it cannot be
    // read. A request still open when the item is replaced is never answered.
    virtual void loadDuration(std::function<void(std::optional<double>)> done) = 0;
    // `tick` gets the current time every `interval` seconds of media time while
    // playing, and whenever the time jumps or playback starts or stops.
    virtual ObserverToken addPeriodicTimeObserver(double interval, std::function<void(double)> tick) = 0;
};

}  // namespace murmelode
