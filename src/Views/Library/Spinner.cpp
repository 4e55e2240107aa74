/*
 * Draws a ring of spokes whose brightest one steps round while the widget is shown. The
 * constructor's animation runs from 0 to 1 without end, its callback rounds the value down to a
 * whole spoke and keeps it in turn_, and paintEvent hands turn_ to the static paint. Showing the
 * widget starts the animation if the style allows it, and hiding stops it.
 */
#include "Views/Library/Spinner.h"

#include "Views/Components/Style.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace murmelode::Library {

namespace {
constexpr int spokes = 8;
}

Spinner::Spinner(int pixels, QWidget* parent) : QWidget(parent), pixels_(pixels), animation_(new QVariantAnimation(this)) {
    setFixedSize(pixels, pixels);
    setAccessibleName(QStringLiteral("In progress"));
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1000);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Whole spokes only: a repaint per step, not per frame.
        qreal stepped = std::floor(value.toReal() * spokes) / spokes;
        // Both values come from the same division, so the exact comparison holds: 0.30 and 0.36
        // both give 2 / 8 = 0.25.
        if (stepped == turn_) return;
        turn_ = stepped;
        update();
    });
}

bool Spinner::isSpinning() const { return animation_->state() == QAbstractAnimation::Running; }

void Spinner::paint(QPainter& painter, const QRectF& box, qreal turn, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const QPointF centre = box.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    // At turn 1.0 the floor gives 8, which the remainder takes back to spoke 0.
    const int lead = static_cast<int>(std::floor(turn * spokes)) % spokes;
    QPen pen;
    pen.setWidthF(std::max(1.2, side / 9));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke `lead` is brightest, the ones behind it fade.
        int behind = (lead - i + spokes) % spokes;
        QColor c = color;
        // The lead keeps the full alpha and the spoke 7 steps behind falls to a quarter of it.
        c.setAlphaF(color.alphaF() * (1.0 - 0.75 * behind / (spokes - 1)));
        pen.setColor(c);
        painter.setPen(pen);
        qreal angle = (2 * M_PI * i) / spokes - M_PI / 2;
        QPointF direction(std::cos(angle), std::sin(angle));
        qreal end = outer - pen.widthF() / 2;
        painter.drawLine(centre + direction * inner, centre + direction * end);
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), turn_, Style::color(SystemColor::secondary));
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Style::animationsEnabled()) animation_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    animation_->stop();
}

}  // namespace murmelode::Library
