/*
 * Builds the live card's widgets once in the constructor, then keeps them current by two routes.
 * Phase, pause, mute, video and setting changes call refresh(), which derives one Card value from
 * the controller and copies it to the widgets. Levels and elapsed time skip that route and go by
 * their own bindings to single widgets, so their frequent changes leave the layout alone. Clicks
 * mostly call the controller, and the result comes back through its signals. The discard
 * confirmation is the exception: its flag lives in the card.
 */
#include "Views/MenuBar/RecordingCard.h"

#include "Control/AppController.h"
#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Components.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode::MenuBar {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The channels stay 0 to 255 while alpha is a fraction, so a colour at opacity 0.45 ends in about
// 0.45. The %1 placeholders ignore the locale, which keeps the decimal separator a point as style
// sheets need.
QString cssColour(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Stands in for the pulsing dot in the same header place and at a fixed 9 by 9. It has no
// animation; refresh() shows it whenever the card's pulsingDot is false.
class StillDot final : public QWidget {
public:
    explicit StillDot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Style::color(SystemColor::orange));
        p.drawEllipse(QRectF(0, 0, 9, 9));
    }
};

// Gives the button a symbol icon with its own disabled picture, so Qt doesn't generate a greyed
// one. Calling it again replaces tag and icon together, which is how refresh() switches the mute
// and pause symbols.
void setSymbolIcon(QPushButton* button, const std::string& symbol, const QColor& colour) {
    Symbols::tag(button, symbol);
    QIcon icon = Symbols::icon(symbol, colour);
    // The disabled look: the same symbol, faded.
    QPixmap normal = icon.pixmap(16, 16);
    QPixmap faded(normal.size());
    // A new pixmap's content is undefined until it is filled; without this, leftovers could show
    // around the faded symbol.
    faded.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon, since a pixmap
        // shouldn't be copied while it is being painted on.
        QPainter p(&faded);
        p.setOpacity(0.35);
        p.drawPixmap(0, 0, normal);
    }
    icon.addPixmap(faded, QIcon::Disabled);
    button->setIcon(icon);
}

}  // namespace

// Sets the whole style sheet, so an earlier one on the button is lost. The colours are fixed at
// the time of the call. Pressed uses darker(120), which divides the brightness by 1.2: a value of
// 240 becomes 200. Disabled keeps the tint at 0.45 opacity.
void makeProminent(QPushButton* button, SystemColor tint) {
    QColor c = Style::color(tint);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                         " padding: 2px 8px; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:disabled { background: %3; }")
                              .arg(cssColour(c), cssColour(c.darker(120)), cssColour(Style::withOpacity(c, 0.45))));
}

namespace {
// Disabled controls read as disabled whatever the palette's disabled group holds.
void dimWhenDisabled(QPushButton* button) {
    // Works on a copy of the button's palette and changes one entry of the disabled group, so the
    // enabled colours stay as they were.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Style::color(SystemColor::tertiary));
    button->setPalette(palette);
}
}  // namespace

// The height is a minimum, so a taller font or style can still enlarge the button.
void makeSmall(QPushButton* button) {
    dimWhenDisabled(button);
    button->setFont(Style::font(TextStyle::caption));
    button->setMinimumHeight(20);
}

void makeLarge(QPushButton* button) {
    dimWhenDisabled(button);
    button->setFont(Style::font(TextStyle::body));
    button->setMinimumHeight(28);
}

// ---- ElapsedTimeText ----

ElapsedTimeText::ElapsedTimeText(AppController& app, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("elapsedTime"));
    // Digits of equal width keep the label from shifting as the seconds change.
    QFont font = Style::monospacedDigits(TextStyle::title2);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setTextFormat(Qt::PlainText);
    bindValue(this, app.elapsed, [this](double seconds) { setText(q(Formatters::timestamp(seconds))); });
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(TextStyle style, SystemColor colour, QWidget* parent)
    : QWidget(parent), style_(style), colour_(colour) {
    // Takes spare width but keeps its one-line height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    // refresh() passes the text on each run, so an unchanged one must not cost a new layout and
    // repaint.
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    // The size hint depends on the text, so the layout has to ask again; update() is separate
    // because the new text may leave the geometry unchanged.
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    QFontMetricsF m(Style::font(style_));
    // The added 1 keeps the truncated width from falling below the text: 100.4 gives 101, not 100,
    // so the label doesn't elide at its own hint. The height is rounded to the nearest pixel, 14.6
    // to 15.
    return {int(m.horizontalAdvance(text_) + 1), int(m.height() + 0.5)};
}

// Without this small minimum, a long text would force the whole card to grow instead of being
// elided.
QSize ElidedLabel::minimumSizeHint() const { return {20, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont font = Style::font(style_);
    QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(Style::color(colour_));
    // Elides for the present width on each paint while text_ stays whole, so widening the label
    // brings the full text back.
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(text_, Qt::ElideRight, width()));
}

// ---- RecordingCard ----

RecordingCard::RecordingCard(std::shared_ptr<AppController> app, QWidget* parent)
    : QWidget(parent), app_(std::move(app)) {
    setObjectName(QStringLiteral("recordingCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // Header: dot, title, time.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // Both dots sit side by side in the header, but a hidden widget takes no room in a layout, so
    // the title keeps its place when they swap.
    pulsingDot_ = new PulsingDot(Style::color(SystemColor::red), this);
    pulsingDot_->setObjectName(QStringLiteral("pulsingDot"));
    stillDot_ = new StillDot(this);
    stillDot_->setObjectName(QStringLiteral("stillDot"));
    title_ = makePlainLabel("", TextStyle::subheadline, SystemColor::primary, this);
    title_->setFont(Style::font(TextStyle::subheadline, QFont::DemiBold));
    title_->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(pulsingDot_);
    header->addWidget(stillDot_);
    header->addWidget(title_);
    header->addStretch(1);
    // Not kept in a member, because its own binding updates it and refresh() never touches it.
    header->addWidget(new ElapsedTimeText(*app_, this));
    column->addLayout(header);

    // Video line.
    videoLine_ = new QWidget(this);
    videoLine_->setObjectName(QStringLiteral("videoLine"));
    auto* video = new QHBoxLayout(videoLine_);
    video->setContentsMargins(0, 0, 0, 0);
    video->setSpacing(5);
    video->addWidget(new SymbolView("rectangle.inset.filled.on.rectangle", Style::pixelSize(TextStyle::caption) + 1,
                                    Style::color(SystemColor::secondary), videoLine_));
    videoText_ = new ElidedLabel(TextStyle::caption, SystemColor::secondary, videoLine_);
    videoText_->setObjectName(QStringLiteral("videoText"));
    video->addWidget(videoText_, 1);
    column->addWidget(videoLine_);

    // Meters: each bound to its own values only.
    meetingMeter_ =
        new LevelMeter(app_->meetingLevel.get(), "speaker.wave.2.fill", Style::color(SystemColor::blue), this);
    meetingMeter_->setObjectName(QStringLiteral("meetingMeter"));
    // Feeds the meter directly; sending levels through refresh() would rebuild texts, icons and
    // visibility for each new level.
    bindValue(meetingMeter_, app_->meetingLevel, [m = meetingMeter_](float level) { m->setLevel(level); });
    column->addWidget(meetingMeter_);

    microphoneRow_ = new QWidget(this);
    microphoneRow_->setObjectName(QStringLiteral("microphoneRow"));
    auto* micRow = new QHBoxLayout(microphoneRow_);
    micRow->setContentsMargins(0, 0, 0, 0);
    micRow->setSpacing(8);
    microphoneMeter_ =
        new LevelMeter(app_->micLevel.get(), "mic.fill", Style::color(SystemColor::green), microphoneRow_);
    microphoneMeter_->setObjectName(QStringLiteral("microphoneMeter"));
    {
        auto* m = microphoneMeter_;
        AppController* a = app_.get();
        bindValue(m, a->micLevel, [m](float level) { m->setLevel(level); });
        // Either mute is enough for the slashed symbol: muted in the app, muted in Zoom, or both.
        // Both signals are therefore watched below.
        auto symbol = [m, a] {
            m->setSymbol(a->isMicMuted.get() || a->isMutedInZoom.get() ? "mic.slash.fill" : "mic.fill");
        };
        // Run once by hand so that a card created while already muted starts with the slashed
        // symbol.
        symbol();
        onChange(m, a->isMicMuted.changed(), symbol);
        onChange(m, a->isMutedInZoom.changed(), symbol);
    }
    mute_ = new QPushButton(microphoneRow_);
    mute_->setObjectName(QStringLiteral("muteButton"));
    mute_->setFont(Style::font(TextStyle::caption, QFont::Medium));
    // A fixed size keeps the meter beside it from changing width when the mute label changes.
    mute_->setFixedSize(70, 22);
    micRow->addWidget(microphoneMeter_, 1);
    micRow->addWidget(mute_);
    column->addWidget(microphoneRow_);

    note_ = new QWidget(this);
    note_->setObjectName(QStringLiteral("muteNote"));
    auto* note = new QHBoxLayout(note_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(4);
    // The symbol and its colour stay as set here; refresh() decides just whether it is visible.
    noteSymbol_ = new SymbolView("video.slash.fill", Style::pixelSize(TextStyle::caption2) + 1,
                                 Style::color(SystemColor::red), note_);
    noteText_ = makePlainLabel("", TextStyle::caption2, SystemColor::red, note_);
    noteText_->setObjectName(QStringLiteral("muteNoteText"));
    note->addWidget(noteSymbol_);
    note->addWidget(noteText_, 1);
    column->addWidget(note_);

    // Controls.
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("cardControls"));
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    // Has no text or icon until the refresh() at the end of the constructor.
    pause_ = new QPushButton(controls_);
    pause_->setObjectName(QStringLiteral("pauseButton"));
    makeLarge(pause_);
    stop_ = new QPushButton(buttonText("Stop & Save"), controls_);
    stop_->setObjectName(QStringLiteral("stopButton"));
    stop_->setAccessibleName(QStringLiteral("Stop & Save"));
    setSymbolIcon(stop_, "stop.fill", Qt::white);
    makeLarge(stop_);
    makeProminent(stop_, SystemColor::red);
    trash_ = new QPushButton(controls_);
    trash_->setObjectName(QStringLiteral("trashButton"));
    trash_->setToolTip(QStringLiteral("Stop without saving"));
    trash_->setAccessibleName(QStringLiteral("Stop without saving"));
    setSymbolIcon(trash_, "trash", Style::color(SystemColor::primary));
    makeLarge(trash_);
    trash_->setFixedWidth(36);
    // Pause and stop share the width left over by the fixed 36 of the trash button.
    controls->addWidget(pause_, 1);
    controls->addWidget(stop_, 1);
    controls->addWidget(trash_);
    column->addWidget(controls_);

    // The inline discard confirmation.
    confirmation_ = new QWidget(this);
    // Built up front and toggled against controls_, so asking the question creates no widgets.
    confirmation_->setObjectName(QStringLiteral("discardConfirmation"));
    auto* confirm = new QVBoxLayout(confirmation_);
    confirm->setContentsMargins(0, 0, 0, 0);
    confirm->setSpacing(8);
    auto* question = makePlainLabel(discardQuestion, TextStyle::callout, SystemColor::primary, confirmation_);
    question->setFont(Style::font(TextStyle::callout, QFont::DemiBold));
    auto* explanation = makePlainLabel(discardExplanation, TextStyle::caption, SystemColor::secondary, confirmation_);
    explanation->setWordWrap(true);
    confirm->addWidget(question);
    confirm->addWidget(explanation);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(6);
    keep_ = new QPushButton(QStringLiteral("Keep Recording"), confirmation_);
    keep_->setObjectName(QStringLiteral("keepRecordingButton"));
    makeLarge(keep_);
    discard_ = new QPushButton(QStringLiteral("Discard"), confirmation_);
    discard_->setObjectName(QStringLiteral("discardButton"));
    setSymbolIcon(discard_, "trash.fill", Qt::white);
    makeLarge(discard_);
    makeProminent(discard_, SystemColor::red);
    answers->addWidget(keep_, 1);
    answers->addWidget(discard_, 1);
    confirm->addLayout(answers);
    column->addWidget(confirmation_);

    AppController* a = app_.get();
    connect(mute_, &QPushButton::clicked, this, [a] { a->toggleMicrophoneMute(); });
    connect(pause_, &QPushButton::clicked, this, [a] { a->togglePause(); });
    connect(stop_, &QPushButton::clicked, this, [a] { a->stopRecording(); });
    // The trash button merely opens the question; recording goes on until the Discard button is
    // clicked.
    connect(trash_, &QPushButton::clicked, this, [this] { setConfirmingDiscard(true); });
    connect(keep_, &QPushButton::clicked, this, [this] { setConfirmingDiscard(false); });
    // The confirmation is closed first, so refreshes set off by the discard already find the flag
    // cleared.
    connect(discard_, &QPushButton::clicked, this, [this, a] {
        setConfirmingDiscard(false);
        a->discardRecording();
    });

    auto again = [this] { refresh(); };
    // A phase change away from recording closes the confirmation.
    onChange(this, a->phase.changed(), [this, a] {
        // Writes the flag directly because a refresh follows in any case; setConfirmingDiscard()
        // would add a second one.
        if (phaseChangeClosesConfirmation(a->phase.get())) confirmingDiscard_ = false;
        refresh();
    });
    // The card has no polling: a state it depends on needs a subscription here, or the display
    // stays stale until some other change refreshes it.
    onChange(this, a->isPaused.changed(), again);
    onChange(this, a->active.changed(), again);
    onChange(this, a->videoDescription.changed(), again);
    onChange(this, a->isMicMuted.changed(), again);
    onChange(this, a->isMutedInZoom.changed(), again);
    onChange(this, a->settings().includeMicrophone.changed(), again);
    // Fills the title, mute and pause labels, which are blank up to here, and sets the first
    // visibility of the rows.
    refresh();
}

void RecordingCard::setConfirmingDiscard(bool confirming) {
    // Repeated calls with the same value leave the refresh count unchanged.
    if (confirming == confirmingDiscard_) return;
    confirmingDiscard_ = confirming;
    refresh();
}

// Applies the full card state each time rather than a difference, so it can be called after any
// change and in any order of signals.
void RecordingCard::refresh() {
    ++refreshes_;
    card_ = card(CardState::of(*app_));
    const Card& c = card_;
    pulsingDot_->setVisible(c.pulsingDot);
    stillDot_->setVisible(!c.pulsingDot);
    setPlainText(title_, c.title);
    videoLine_->setVisible(c.videoLine.has_value());
    // With no video line the old text stays in the label, unseen because its row is hidden.
    if (c.videoLine) videoText_->setText(q(*c.videoLine));
    meetingMeter_->setVisible(c.meetingMeter);
    microphoneRow_->setVisible(c.microphoneRow);
    mute_->setText(q(c.muteLabel));
    mute_->setAccessibleName(q(c.muteLabel));
    mute_->setToolTip(q(c.muteTooltip));
    QColor muteColour = c.muteTintedRed ? Style::color(SystemColor::red) : Style::color(SystemColor::primary);
    setSymbolIcon(mute_, c.muteSymbol, muteColour);
    // The empty sheet in the untinted case removes the red left by an earlier refresh.
    mute_->setStyleSheet(c.muteTintedRed ? QStringLiteral("QPushButton { color: %1; }").arg(cssColour(muteColour))
                                         : QString());
    mute_->setEnabled(c.muteEnabled);
    note_->setVisible(c.note != MuteNote::none);
    // A note may have text without a symbol; hiding the symbol then gives its room to the text.
    noteSymbol_->setVisible(!muteNoteSymbol(c.note).empty());
    setPlainText(noteText_, muteNoteText(c.note));
    // Tied to the same flag as confirmation_ below, with opposite sense, so one of the two is
    // shown and the other hidden.
    controls_->setVisible(!confirmingDiscard_);
    // Disabling the container disables pause, stop and trash together.
    controls_->setEnabled(c.controlsEnabled);
    pause_->setText(q(c.pauseLabel));
    pause_->setAccessibleName(q(c.pauseLabel));
    setSymbolIcon(pause_, c.pauseSymbol, Style::color(SystemColor::primary));
    confirmation_->setVisible(confirmingDiscard_);
}

void RecordingCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor red = Style::color(SystemColor::red);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border inside: at
    // width 300 the left edge lies at 0.5 and its stroke covers 0 to 1.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    p.fillPath(path, Style::withOpacity(red, 0.07));
    p.setPen(QPen(Style::withOpacity(red, 0.2), 1));
    p.drawPath(path);
}

}  // namespace murmelode::MenuBar
