#pragma once

#include "Views/Components/MediaSupport.h"
#include "Views/Library/MediaPlayer.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace murmelode {

// The media player on Qt Multimedia (GStreamer here). It evens out the habits
// of that backend so the model sees a plain player: a seek asked for before the
// player can first seek is held until it can (the backend drops it), positions
// past the length are clamped, the stop at the end of the file is reported as a
// pause at the end, a file that cannot be played reports rate 0, and the sound
// of a file without video is fed to the sound server as it asks for it (see
// AudioOutputSink: else the position stands still after the first Play).
class QtMediaPlayer final : public QObject, public MediaPlayer {
public:
    explicit QtMediaPlayer(QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    // Whether GStreamer's playbin element is installed: without it constructing a
    // QMediaPlayer crashes.
    static bool backendAvailable();

    // The frames of the current item, for a VideoSurface.
    QVideoSink* videoSink() const { return sink_; }
    // The position as reported to observers, in seconds.
    double currentTime() const;
    // Whether the current item could not be opened.
    bool failed() const;
    // The sound-server sink of this player's audio output.
    const AudioOutputSink& audioSink() const { return audioSink_; }

    void replaceCurrentItem(const std::filesystem::path& file) override;
    void play() override;
    void pause() override;
    double rate() const override;
    void seekExact(double seconds) override;
    void loadDuration(std::function<void(std::optional<double>)> done) override;
    ObserverToken addPeriodicTimeObserver(double interval, std::function<void(double)> tick) override;

private:
    double lengthSeconds() const;
    void applyPendingSeek();
    void choosePacing();
    void answerDuration();
    void answerDurationRequests(std::optional<double> seconds);
    void positionChanged(qint64 milliseconds);
    void reportSoon();
    void report();

    AudioOutputSink audioSink_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoSink* sink_ = nullptr;
    std::optional<double> pendingSeek_;
    bool seekableOnce_ = false;  // the current item could seek at some point
    bool jumped_ = false;        // the next position is a seek's landing
    bool atEnd_ = false;
    std::vector<std::function<void(std::optional<double>)>> durationRequests_;
    std::function<void(double)> tick_;
    double interval_ = 0.25;
    double lastReported_ = -1;
    bool reportQueued_ = false;
};

// The program's player: Qt Multimedia when its backend can play, else a player
// that opens nothing (every length unknown, so the view shows 0).
std::unique_ptr<MediaPlayer> makeMediaPlayer();

// Readies the media backend at start-up so the first player a window makes is as
// cheap as any later one: GStreamer starts on a worker thread, then one player is
// made and dropped on this thread (Qt loads its backend then, which only the main
// thread may do; a few tens of milliseconds while no window waits on it). Main
// thread, with the application made.
void warmUpMediaPlayback();

}  // namespace murmelode
