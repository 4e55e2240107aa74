#include "Views/Components/AppGlyph.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>

#include <array>
#include <cmath>

namespace murmelode {

namespace {

// A continuous corner starts bending this many radii before the corner, and its
// curvature grows smoothly instead of jumping as a circular arc's does.
constexpr qreal cornerExtent = 1.528;
constexpr qreal cornerExponent = 4.0;
constexpr int cornerSteps = 24;

// The waveform's bar heights as fractions of the circle's inner height.
constexpr std::array<qreal, 5> barHeights{0.32, 0.62, 0.92, 0.55, 0.28};

}  // namespace

AppGlyph::AppGlyph(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize AppGlyph::sizeHint() const {
    int edge = static_cast<int>(std::ceil(size_));
    return {edge, edge};
}

QPainterPath AppGlyph::tilePath(const QRectF& tile, qreal radius) {
    QPainterPath path;
    qreal extent = std::min(radius * cornerExtent, std::min(tile.width(), tile.height()) / 2);
    if (extent <= 0) {
        path.addRect(tile);
        return path;
    }
    // Clockwise from the top-left corner; each corner is a superellipse quarter
    // running from one edge to the next, (cx, cy) the corner, (dx, dy) inwards.
    auto cornerFrom = [&](qreal cx, qreal cy, qreal dx, qreal dy, bool startOnVertical, bool first) {
        for (int i = 0; i <= cornerSteps; ++i) {
            qreal t = (M_PI / 2) * i / cornerSteps;
            qreal a = std::pow(std::cos(t), 2.0 / cornerExponent);
            qreal b = std::pow(std::sin(t), 2.0 / cornerExponent);
            // a goes 1 -> 0 and b 0 -> 1: start where x is on the edge (vertical side).
            qreal ox = startOnVertical ? (1 - a) : (1 - b);
            qreal oy = startOnVertical ? (1 - b) : (1 - a);
            QPointF p(cx + dx * extent * ox, cy + dy * extent * oy);
            if (first && i == 0) {
                path.moveTo(p);
            } else {
                path.lineTo(p);
            }
        }
    };
    cornerFrom(tile.left(), tile.top(), 1, 1, true, true);         // left edge -> top edge
    cornerFrom(tile.right(), tile.top(), -1, 1, false, false);     // top edge -> right edge
    cornerFrom(tile.right(), tile.bottom(), -1, -1, true, false);  // right edge -> bottom edge
    cornerFrom(tile.left(), tile.bottom(), 1, -1, false, false);   // bottom edge -> left edge
    path.closeSubpath();
    return path;
}

QPainterPath AppGlyph::symbolPath(const QRectF& box, bool filled) {
    qreal d = std::min(box.width(), box.height());
    QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    qreal barWidth = d * 0.085;
    qreal gap = d * 0.06;
    qreal total = barHeights.size() * barWidth + (barHeights.size() - 1) * gap;
    qreal inner = d * 0.56;

    QPainterPath bars;
    qreal x = circle.center().x() - total / 2;
    for (qreal height : barHeights) {
        qreal h = std::max(inner * height, barWidth);
        QRectF bar(x, circle.center().y() - h / 2, barWidth, h);
        bars.addRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }

    QPainterPath path;
    if (filled) {
        path.addEllipse(circle);
        path = path.subtracted(bars);
    } else {
        // A semibold ring around the same waveform.
        qreal line = d * 0.08;
        QPainterPath ring;
        ring.addEllipse(circle.adjusted(line / 2, line / 2, -line / 2, -line / 2));
        QPainterPathStroker stroker;
        stroker.setWidth(line);
        path = stroker.createStroke(ring).united(bars);
    }
    return path;
}

void AppGlyph::paint(QPainter& painter, const QRectF& tile) {
    qreal s = std::min(tile.width(), tile.height());
    QRectF square(tile.center().x() - s / 2, tile.center().y() - s / 2, s, s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, gradientStart());
    gradient.setColorAt(1, gradientEnd());
    painter.setBrush(gradient);
    painter.drawPath(tilePath(square, cornerRadius(s)));

    qreal symbol = symbolPointSize(s);
    QRectF box(square.center().x() - symbol / 2, square.center().y() - symbol / 2, symbol, symbol);
    QPainterPath glyph = symbolPath(box, true);

    // The symbol's own shadow: black at 15 %, one point down, softened by one point.
    QPainterPath shadow = glyph.translated(0, 1);
    painter.setBrush(QColor(0, 0, 0, 26));
    painter.setPen(QPen(QColor(0, 0, 0, 13), 2.0));
    painter.drawPath(shadow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(glyph);
    painter.restore();
}

void AppGlyph::paintSymbol(QPainter& painter, const QRectF& box, bool filled, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(symbolPath(box, filled));
    painter.restore();
}

QPixmap AppGlyph::pixmap(int pixels, qreal devicePixelRatio) {
    int device = static_cast<int>(std::ceil(pixels * devicePixelRatio));
    QPixmap image(device, device);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, pixels, pixels));
    return image;
}

QIcon AppGlyph::icon() {
    QIcon icon;
    for (int pixels : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(pixmap(pixels));
    return icon;
}

void AppGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_));
}

}  // namespace murmelode
