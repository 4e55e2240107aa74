/*
 * Implements three small widgets that draw themselves with QPainter, taking colours and fonts from
 * Style. In the two animated ones, a QVariantAnimation writes the displayed value and requests a
 * repaint, and the paint event only reads that value. The chip has no animation; its size hint and
 * its painting rely on the same font and padding, so the two must change together.
 */
#include "Views/Components/Components.h"

#include "Views/Components/Symbols.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace murmelode {

namespace {

constexpr int meterSymbolWidth = 16;
constexpr int meterSpacing = 8;
constexpr qreal barHeight = 6;

// NaN is replaced before it is stored, since it equals nothing and would defeat the equality test
// in setLevel().
float finiteLevel(float level) { return std::isfinite(level) ? level : 0.0f; }

void fillCapsule(QPainter& p, const QRectF& r, const QBrush& brush) {
    QPainterPath path;
    // A radius of half the height turns the short ends into semicircles.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, brush);
}

}  // namespace

// ---- LevelMeter ----

LevelMeter::LevelMeter(float level, std::string_view symbol, const QColor& tint, QWidget* parent)
    : QWidget(parent),
      level_(finiteLevel(level)),
      shownLevel_(level_),
      symbol_(symbol),
      tint_(tint),
      icon_(new SymbolView(symbol, Style::pixelSize(TextStyle::caption) + 2,
                           Style::color(SystemColor::secondary), this)),
      animation_(new QVariantAnimation(this)) {
    Symbols::tag(this, symbol_);
    animation_->setDuration(100);
    animation_->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shownLevel_ = v.toFloat();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelMeter::setLevel(float level) {
    level = finiteLevel(level);
    // Compares with the target, not the level on screen, so repeating a level during an animation
    // doesn't restart it.
    if (level == level_) return;
    level_ = level;
    animation_->stop();
    // A hidden meter takes the new level at once, so it shows the right value when it next
    // appears.
    if (!Style::animationsEnabled() || !isVisible()) {
        shownLevel_ = level_;
        update();
        return;
    }
    // Starts from what is on screen, so an interrupted change doesn't jump: halfway from 0.2 to
    // 0.8 the bar shows 0.5, and a new level of 0.1 runs from 0.5 to 0.1.
    animation_->setStartValue(shownLevel_);
    animation_->setEndValue(level_);
    animation_->start();
}

void LevelMeter::setSymbol(std::string_view symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::string(symbol);
    Symbols::tag(this, symbol_);
    icon_->setSymbol(symbol_);
}

qreal LevelMeter::fillWidth(qreal barWidth, float level) {
    // The minimum keeps a stub visible at silence: on a bar 136 wide, level 0.5 gives 68, but 0.01
    // gives 1.36 and is drawn as 4.
    return std::max(barWidth * finiteLevel(level), 4.0);
}

QRectF LevelMeter::barRect() const {
    qreal left = meterSymbolWidth + meterSpacing;
    // The bar takes what the symbol column and gap leave: 136 of a width of 160. Below a width of
    // 24 it is 0 rather than negative.
    return QRectF(left, (height() - barHeight) / 2, std::max(0.0, width() - left), barHeight);
}

qreal LevelMeter::shownFillWidth() const { return fillWidth(barRect().width(), shownLevel_); }

void LevelMeter::resizeEvent(QResizeEvent*) {
    QSize s = icon_->sizeHint();
    // Centres the icon in its column by hand, as no layout manages it.
    icon_->move((meterSymbolWidth - s.width()) / 2, (height() - s.height()) / 2);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF bar = barRect();
    fillCapsule(p, bar, Style::color(SystemColor::quaternary));
    QRectF fill(bar.left(), bar.top(), shownFillWidth(), bar.height());
    // The gradient spans the fill, not the whole track, so the tip is orange at every level; the
    // first half stays pure tint.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0.0, tint_);
    gradient.setColorAt(0.5, tint_);
    gradient.setColorAt(1.0, Style::color(SystemColor::orange));
    // A level above 1 makes the fill longer than the track; the clip cuts it at the widget's edge.
    p.setClipRect(rect());
    fillCapsule(p, fill, gradient);
}

// ---- StatusChip ----

namespace {
constexpr qreal chipPadX = 7;
constexpr qreal chipPadY = 3;
constexpr qreal chipGap = 3;

QFont chipFont() { return Style::font(TextStyle::caption2, QFont::Medium); }
}  // namespace

StatusChip::StatusChip(const std::string& text, std::string_view symbol, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(QString::fromStdString(text)), symbol_(symbol), color_(color) {
    Symbols::tag(this, symbol_);
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StatusChip::sizeHint() const {
    QFontMetricsF m(chipFont());
    // The icon's cell is a square as high as the text line. paintEvent() places the text after it
    // by the same sum.
    qreal icon = m.height();
    // Rounding to whole pixels can lose up to half a pixel of text width, so one column is added:
    // 71.4 becomes 71, then 72.
    return QSizeF(chipPadX * 2 + icon + chipGap + m.horizontalAdvance(text_), chipPadY * 2 + m.height())
        .toSize()
        .grownBy(QMargins(0, 0, 1, 0));
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillCapsule(p, QRectF(rect()), Style::withOpacity(color_, 0.15));
    QFont f = chipFont();
    QFontMetricsF m(f);
    qreal icon = m.height();
    // Drawn one pixel smaller than its cell and moved down by half a pixel, which centres it on
    // the text line.
    Symbols::paint(p, QRectF(chipPadX, chipPadY + 0.5, icon - 1, icon - 1), symbol_, color_);
    p.setFont(f);
    p.setPen(color_);
    // Drawn as plain text: a title never becomes markup.
    p.drawText(QRectF(chipPadX + icon + chipGap, chipPadY, width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text_);
}

// ---- PulsingDot ----

PulsingDot::PulsingDot(const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), animation_(new QVariantAnimation(this)) {
    setFixedSize(9, 9);
    setAttribute(Qt::WA_TranslucentBackground);
    animation_->setStartValue(0.35);
    animation_->setEndValue(1.0);
    animation_->setDuration(800);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toReal();
        update();
    });
    // Forward then back, forever.
    QObject::connect(animation_, &QVariantAnimation::finished, this, [this] {
        // Ends the loop for a hidden dot; showEvent() starts it again.
        if (!isVisible()) return;
        // A backward run starts at the end value, so the fade continues from 1.0 down to 0.35
        // instead of jumping back.
        animation_->setDirection(animation_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                        : QAbstractAnimation::Forward);
        animation_->start();
    });
}

bool PulsingDot::isPulsing() const { return animation_->state() == QAbstractAnimation::Running; }

void PulsingDot::showEvent(QShowEvent*) {
    // start() does nothing on a running animation, so it is stopped first. The direction is reset
    // because a dot hidden while fading out would otherwise begin at full opacity.
    animation_->stop();
    animation_->setDirection(QAbstractAnimation::Forward);
    // The setting is read on each showing, not during the pulse, so a visible dot keeps its
    // behaviour until it is shown again.
    if (!Style::animationsEnabled()) {
        opacity_ = 1.0;
        update();
        return;
    }
    opacity_ = 0.35;
    animation_->start();
}

void PulsingDot::hideEvent(QHideEvent*) {
    animation_->stop();
    opacity_ = 0.35;
}

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(0, 0, 9, 9));
}

}  // namespace murmelode
