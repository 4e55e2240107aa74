#pragma once

#include <functional>
#include <memory>

namespace murmelode {

// Whether Qt Multimedia can play here: its GStreamer backend needs the "playbin"
// element, and constructing a QMediaPlayer without it crashes. Ask before making
// a player; the answer is found once per process, on a worker thread, and waited
// for here if still being found.
bool mediaPlaybackAvailable();
// Starts finding that answer (starting GStreamer) on a worker thread if not yet
// started, and calls `done` with it on a worker thread once known.
void whenMediaPlaybackKnown(std::function<void(bool)> done);

// The sound-server sink inside one audio output of Qt's media backend, which the
// backend keeps to itself. Make the output while a `Capture` of this object
// lives on the same thread; the sink the backend makes for it then, or later on
// any thread, is found and set as asked.
//
// Why: the backend's PulseAudio sink opens its stream corked when a file is
// loaded, and libpulse's stream clock runs on from that moment while nothing
// plays. At the first Play the sink, pacing itself by that clock, writes its
// first sample that far into the stream: the server holds seconds of silence
// before the sound (as long as the file sat loaded), and the position, capped at
// what was written, stands still until that silence has played. Not pacing by
// the clock, the sink writes each sample as the server asks for the next, so the
// server's buffer stays at the sink's own size (about 0.2 s) and the position
// moves at once. Only for items without video: with a picture, the sound must
// follow the clock the picture follows.
class AudioOutputSink {
public:
    AudioOutputSink();
    ~AudioOutputSink();
    AudioOutputSink(const AudioOutputSink&) = delete;
    AudioOutputSink& operator=(const AudioOutputSink&) = delete;

    class Capture {
    public:
        explicit Capture(AudioOutputSink& sink);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
    };

    // Whether the sink paces itself by the pipeline clock (the backend's way) or
    // writes as the server asks. Applies to the sink now and to any made later.
    void setPacedByClock(bool paced);
    // Whether the output and a sink of it were found.
    bool found() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
