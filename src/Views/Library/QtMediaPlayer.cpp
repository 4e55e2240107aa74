#include "Views/Library/QtMediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QUrl>
#include <QVideoSink>

#include "Views/Components/MediaSupport.h"

#include <algorithm>
#include <cmath>

namespace murmelode {

namespace {

// Opens nothing: used when the media backend is missing.
class UnavailableMediaPlayer final : public MediaPlayer {
public:
    void replaceCurrentItem(const std::filesystem::path&) override {}
    void play() override {}
    void pause() override {}
    // Stays 0 after play(), so PlayerModel::toggle() goes on showing the recording as paused.
    double rate() const override { return 0; }
    void seekExact(double) override {}
    void loadDuration(std::function<void(std::optional<double>)>) override {}
    ObserverToken addPeriodicTimeObserver(double, std::function<void(double)>) override { return 1; }
};

}  // namespace

bool QtMediaPlayer::backendAvailable() { return mediaPlaybackAvailable(); }

std::unique_ptr<MediaPlayer> makeMediaPlayer() {
    if (!QtMediaPlayer::backendAvailable()) return std::make_unique<UnavailableMediaPlayer>();
    return std::make_unique<QtMediaPlayer>();
}

void warmUpMediaPlayback() {
    // Lives until the answer is in, however late that is.
    auto* context = new QObject;
    whenMediaPlaybackKnown([context](bool available) {
        QMetaObject::invokeMethod(
            context,
            [context, available] {
                if (available) QtMediaPlayer first;
                delete context;
            },
            Qt::QueuedConnection);
    });
}

QtMediaPlayer::QtMediaPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), sink_(new QVideoSink(this)) {
    {
        const AudioOutputSink::Capture capture(audioSink_);
        audio_ = new QAudioOutput(this);
    }
    player_->setAudioOutput(audio_);
    player_->setVideoSink(sink_);
    connect(player_, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        if (!seekable) return;
        seekableOnce_ = true;
        applyPendingSeek();
    });
    connect(player_, &QMediaPlayer::hasVideoChanged, this, [this] { choosePacing(); });
    // A file that cannot be opened or played: the next report says rate 0.
    connect(player_, &QMediaPlayer::errorOccurred, this, [this] { reportSoon(); });
    connect(player_, &QMediaPlayer::positionChanged, this, &QtMediaPlayer::positionChanged);
    connect(player_, &QMediaPlayer::durationChanged, this, [this] { answerDuration(); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            atEnd_ = true;
            reportSoon();
        } else if (status == QMediaPlayer::InvalidMedia) {
            answerDurationRequests(std::nullopt);
            reportSoon();
        } else {
            if (status == QMediaPlayer::LoadedMedia) choosePacing();
            answerDuration();
        }
    });
    // Start and stop: reported once the status of the same change is in.
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { reportSoon(); });
}

QtMediaPlayer::~QtMediaPlayer() {
    tick_ = nullptr;
    durationRequests_.clear();
    player_->disconnect(this);
    // Straight to the backend's teardown (pipeline to NULL, quick), while our
    // members still live. Not stop(): that waits for the pipeline to settle in
    // PAUSED, and one whose file could not be opened never does, so the main
    // thread stood still for the backend's whole 1 s time-out.
    delete player_;
    player_ = nullptr;
}

double QtMediaPlayer::lengthSeconds() const { return std::max<qint64>(player_->duration(), 0) / 1000.0; }

// The status stays invalid after Play (which clears error() and says "playing").
bool QtMediaPlayer::failed() const { return player_->mediaStatus() == QMediaPlayer::InvalidMedia; }

void QtMediaPlayer::choosePacing() {
    // Known once the item is loaded; until then the backend's own way stays.
    const auto status = player_->mediaStatus();
    if (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::InvalidMedia)
        return;
    audioSink_.setPacedByClock(player_->hasVideo());
}

// A held seek wins, then the end, then the backend's position, clamped: 60040 ms in a 60000 ms
// file gives 60.0. While the length is still 0 the position is not clamped.
double QtMediaPlayer::currentTime() const {
    if (pendingSeek_) return *pendingSeek_;
    const double length = lengthSeconds();
    if (atEnd_) return length;
    const double t = std::max<qint64>(player_->position(), 0) / 1000.0;
    return length > 0 ? std::min(t, length) : t;
}

void QtMediaPlayer::replaceCurrentItem(const std::filesystem::path& file) {
    const bool wasPlaying = player_->playbackState() == QMediaPlayer::PlayingState;
    pendingSeek_.reset();
    seekableOnce_ = false;
    atEnd_ = false;
    durationRequests_.clear();
    // Paced by the clock until the new item shows whether it has a picture.
    audioSink_.setPacedByClock(true);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    if (wasPlaying) player_->play();
}

void QtMediaPlayer::play() {
    atEnd_ = false;
    choosePacing();
    player_->play();
    // The backend goes on saying "playing" for a file it could not open.
    if (failed()) reportSoon();
}

void QtMediaPlayer::pause() { player_->pause(); }

double QtMediaPlayer::rate() const {
    if (failed()) return 0.0;
    return player_->playbackState() == QMediaPlayer::PlayingState ? player_->playbackRate() : 0.0;
}

void QtMediaPlayer::seekExact(double seconds) {
    pendingSeek_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    atEnd_ = false;
    // Only the first seeks of an item come too early: one held after the item
    // could seek (at its end the stopped backend says it cannot) would never land.
    if (player_->isSeekable() || seekableOnce_) applyPendingSeek();
}

void QtMediaPlayer::applyPendingSeek() {
    if (!pendingSeek_) return;
    double target = *pendingSeek_;
    const double length = lengthSeconds();
    if (length > 0) target = std::min(target, length);
    // Both come before setPosition(), which can signal the new position at once: positionChanged()
    // ignores it while a seek is held, and needs the flag to report it between interval steps.
    pendingSeek_.reset();
    jumped_ = true;
    player_->setPosition(std::llround(target * 1000));
    reportSoon();
}

void QtMediaPlayer::loadDuration(std::function<void(std::optional<double>)> done) {
    durationRequests_.push_back(std::move(done));
    // Already known or failed: answered on a later turn, never inside this call.
    if (player_->duration() > 0 || player_->mediaStatus() == QMediaPlayer::InvalidMedia)
        QMetaObject::invokeMethod(
            this, [this] { answerDuration(); }, Qt::QueuedConnection);
}

void QtMediaPlayer::answerDuration() {
    const auto status = player_->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) return answerDurationRequests(std::nullopt);
    if (player_->duration() <= 0 || status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia) return;
    answerDurationRequests(lengthSeconds());
}

void QtMediaPlayer::answerDurationRequests(std::optional<double> seconds) {
    // Taken out first, so a callback that calls loadDuration() adds to the new list and not to the
    // one being walked.
    auto requests = std::move(durationRequests_);
    durationRequests_.clear();
    for (auto& done : requests) done(seconds);
}

MediaPlayer::ObserverToken QtMediaPlayer::addPeriodicTimeObserver(double interval, std::function<void(double)> tick) {
    interval_ = interval > 0 ? interval : 0.25;
    tick_ = std::move(tick);
    return 1;
}

void QtMediaPlayer::positionChanged(qint64) {
    if (pendingSeek_ || atEnd_ || !tick_) return;
    // At 0.25 s steps, going from 0.24 to 0.26 reports and from 0.26 to 0.40 does not.
    const double t = currentTime();
    // Whole multiples of the interval while playing, and every landing of a seek.
    if (jumped_ || lastReported_ < 0 || std::floor(t / interval_) != std::floor(lastReported_ / interval_)) {
        jumped_ = false;
        report();
    }
}

void QtMediaPlayer::reportSoon() {
    if (reportQueued_) return;
    reportQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            reportQueued_ = false;
            report();
        },
        Qt::QueuedConnection);
}

void QtMediaPlayer::report() {
    if (!tick_) return;
    lastReported_ = currentTime();
    tick_(lastReported_);
}

}  // namespace murmelode
