/*
 * Draws a ring of fading spokes and moves the brightest one on with a timer. Each tick advances
 * step_ and asks for a repaint, and paintEvent passes step_ to the static paint, which needs no
 * widget. Showing the widget starts the timer if animations are on and hiding it stops it, so a
 * hidden spinner causes no wakeups; step_ is kept in between.
 */
#include "Views/Components/Spinner.h"

#include "Views/Components/Style.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace murmelode {

Spinner::Spinner(int pixels, QWidget* parent) : QWidget(parent), pixels_(pixels), timer_(new QTimer(this)) {
    setFixedSize(pixels, pixels);
    setAccessibleName(QStringLiteral("In progress"));
    timer_->setInterval(stepMilliseconds);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % steps;
        update();
    });
}

bool Spinner::isSpinning() const { return timer_->isActive(); }

void Spinner::paint(QPainter& painter, const QRectF& box, int step, const QColor& color) {
    constexpr int spokes = steps;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const QPointF centre = box.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    // The second modulo brings negative steps into range: -1 gives 7.
    const int lead = ((step % spokes) + spokes) % spokes;
    QPen pen;
    pen.setWidthF(std::max(1.2, side / 9));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke `lead` is brightest, the ones behind it fade.
        int behind = (lead - i + spokes) % spokes;
        QColor c = color;
        // Alpha falls evenly from the full value at the lead to a quarter of it seven spokes
        // behind.
        c.setAlphaF(color.alphaF() * (1.0 - 0.75 * behind / (spokes - 1)));
        pen.setColor(c);
        painter.setPen(pen);
        // Spoke 0 points straight up; y grows downwards, so rising indices run clockwise.
        qreal angle = (2 * M_PI * i) / spokes - M_PI / 2;
        QPointF direction(std::cos(angle), std::sin(angle));
        // The round cap reaches half a pen width further, so the line stops short to stay in the
        // box.
        qreal end = outer - pen.widthF() / 2;
        painter.drawLine(centre + direction * inner, centre + direction * end);
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), step_, Style::color(SystemColor::secondary));
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Style::animationsEnabled()) timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

}  // namespace murmelode
