/*
 * Shows the playback controls for a PlayerModel that it does not own and that must outlive it. The
 * buttons send commands to the model and leave the display alone; the model's time, length and
 * play state come back through observers to refresh(), which redraws everything from
 * playerControls(). The slider reaches the model by two paths: a drag gathers in scrub_ and seeks
 * on release, while keys, wheel and track clicks seek at once.
 */
#include "Views/Library/PlayerView.h"

#include "Views/Components/Binding.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Library/VideoSurface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace murmelode {

namespace {

// The button is returned without a parent; the layout it is put into hands it to the view, which
// then owns it.
QToolButton* controlButton(const char* objectName, const char* symbol, int iconPixels, const char* accessible) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setIconSize(QSize(iconPixels, iconPixels));
    button->setIcon(Symbols::icon(symbol, Style::color(SystemColor::primary)));
    button->setAccessibleName(QString::fromLatin1(accessible));
    Symbols::tag(button, symbol);
    return button;
}

// A click on the slider's track puts the handle where the click is (the style's
// own habit is a page step towards it) and may go on as a drag from there.
class PointClickStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton | Qt::MiddleButton;
        // With no button left for paging, a press on the track cannot also start the repeated page
        // steps.
        if (hint == QStyle::SH_Slider_PageSetButtons) return Qt::NoButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

int sliderSteps(double seconds) {
    // Rounds to the nearest step: 12.3456 s is 12345.6 steps and gives 12346. Negative times end
    // at 0 through the clamp below.
    const double steps = std::round(seconds * PlayerView::sliderStepsPerSecond);
    // Far past any recording's length; keeps the conversion defined.
    return static_cast<int>(std::clamp(steps, 0.0, 2.0e9));
}

}  // namespace

PlayerView::PlayerView(PlayerModel& player, bool isVideo, QWidget* parent) : QWidget(parent), player_(player) {
    setObjectName(QStringLiteral("playerView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    if (isVideo) {
        video_ = new VideoSurface;
        video_->setObjectName(QStringLiteral("videoSurface"));
        video_->setMinimumHeight(280);
        video_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        video_->setPlayer(&player_.player());
        column->addWidget(video_);
    }

    auto* controls = new QHBoxLayout;
    controls->setSpacing(14);
    const int title3 = Style::pixelSize(TextStyle::title3);
    back_ = controlButton("skipBackButton", skipBackSymbol, title3, "Back 15 seconds");
    playSymbol_ = "play.circle.fill";
    playPause_ = controlButton("playPauseButton", playSymbol_.c_str(), 30, "Play");
    forward_ = controlButton("skipForwardButton", skipForwardSymbol, title3, "Forward 15 seconds");
    // The model limits the jump, so Back at 8 s lands on 0, not on -7.
    connect(back_, &QToolButton::clicked, this, [this] { player_.skip(-skipSeconds); });
    connect(playPause_, &QToolButton::clicked, this, [this] { player_.toggle(); });
    connect(forward_, &QToolButton::clicked, this, [this] { player_.skip(skipSeconds); });

    position_ = makePlainLabel("00:00", TextStyle::caption, SystemColor::primary);
    position_->setObjectName(QStringLiteral("positionLabel"));
    position_->setFont(Style::monospacedDigits(TextStyle::caption));
    duration_ = makePlainLabel("00:00", TextStyle::caption, SystemColor::secondary);
    duration_->setObjectName(QStringLiteral("durationLabel"));
    duration_->setFont(Style::monospacedDigits(TextStyle::caption));

    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("positionSlider"));
    slider_->setAccessibleName(QStringLiteral("Position"));
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slider_->setTracking(true);
    auto* clickStyle = new PointClickStyle;
    // setStyle() does not take ownership, so the slider is made the style's parent and deletes it.
    clickStyle->setParent(slider_);
    slider_->setStyle(clickStyle);
    // Steps are milliseconds here: an arrow key moves 5 s, and a page key 15 s like the skip
    // buttons.
    slider_->setSingleStep(5 * sliderStepsPerSecond);
    slider_->setPageStep(15 * sliderStepsPerSecond);
    connect(slider_, &QSlider::sliderPressed, this, [this] { scrub_.began(); });
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) {
        // The cast must come before the division: 12500 steps are 12.5 s, but dividing the two
        // ints would give 12.
        scrub_.moved(static_cast<double>(value) / sliderStepsPerSecond);
        refresh();
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        scrub_.released(player_);
        refresh();
    });
    // A move by keyboard, wheel or a click on the track is not a drag: it seeks at
    // once, else the slider would spring back at the next position update. (A
    // click moves the handle before the press makes it a drag.)
    connect(slider_, &QSlider::actionTriggered, this, [this](int) {
        // With tracking on, a drag triggers this action for its moves too; without the check it
        // would seek all along the way instead of once at release.
        if (slider_->isSliderDown()) return;
        // Qt emits this signal after moving sliderPosition() but before updating value(), so
        // value() would still give the old place.
        const double to = static_cast<double>(slider_->sliderPosition()) / sliderStepsPerSecond;
        if (to == player_.currentTime.get()) return;  // a click reports its move twice
        // Passing false leaves a paused player paused and a playing one playing.
        player_.seek(to, false);
    });

    controls->addWidget(back_, 0, Qt::AlignVCenter);
    controls->addWidget(playPause_, 0, Qt::AlignVCenter);
    controls->addWidget(forward_, 0, Qt::AlignVCenter);
    controls->addWidget(position_, 0, Qt::AlignVCenter);
    controls->addWidget(slider_, 1, Qt::AlignVCenter);
    controls->addWidget(duration_, 0, Qt::AlignVCenter);
    // Adding the row to the column gives its widgets this view as their parent.
    column->addLayout(controls);

    bindValue(this, player_.currentTime, [this](double) { refresh(); });
    onChange(this, player_.duration.changed(), [this] { refresh(); });
    onChange(this, player_.isPlaying.changed(), [this] { refresh(); });
}

void PlayerView::refresh() {
    const PlayerControls c =
        playerControls(player_.currentTime.get(), player_.duration.get(), player_.isPlaying.get(), scrub_.position());
    // Time updates arrive several times a second while playing, so the icon and accessible name
    // are replaced only when the symbol changes. The constructor sets a matching symbol, icon and
    // name to start from.
    if (c.playSymbol != playSymbol_) {
        playSymbol_ = c.playSymbol;
        playPause_->setIcon(Symbols::icon(playSymbol_, Style::color(SystemColor::primary)));
        Symbols::tag(playPause_, playSymbol_);
        playPause_->setAccessibleName(player_.isPlaying.get() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    }
    setPlainText(position_, c.positionText);
    setPlainText(duration_, c.durationText);
    // Blocked until the function returns, so the range and value set from the model are not
    // reported as slider changes.
    const QSignalBlocker quiet(slider_);
    // The range goes first because setValue() cuts to it: with 0 to 1000 still in place, a
    // position of 30000 would end up at 1000.
    slider_->setRange(0, sliderSteps(c.sliderMaximum));
    // The user's drag owns the handle until release.
    if (!slider_->isSliderDown()) slider_->setValue(sliderSteps(c.sliderValue));
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    // The corner radius equals the column's margins, so the controls stay clear of the rounded
    // corners.
    background.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(background, Style::withOpacity(Style::color(SystemColor::quaternary), 0.35));
}

}  // namespace murmelode
