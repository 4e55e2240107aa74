#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace murmelode {

// The program's glyph tile: a square with continuous rounded corners, filled
// with a diagonal blue-to-teal gradient, the glyph symbol in white on top with a
// faint shadow. Drawn in a size × size frame.
class AppGlyph : public QWidget {
public:
    explicit AppGlyph(qreal size, QWidget* parent = nullptr);

    qreal glyphSize() const { return size_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static qreal cornerRadius(qreal size) { return size * 0.26; }
    // The symbol is drawn as a glyph of this font size.
    static qreal symbolPointSize(qreal size) { return size * 0.5; }
    static QColor gradientStart() { return QColor::fromRgbF(0.13f, 0.36f, 0.95f); }
    static QColor gradientEnd() { return QColor::fromRgbF(0.05f, 0.72f, 0.85f); }

    // The tile's outline: corners that ease into the straight edges.
    static QPainterPath tilePath(const QRectF& tile, qreal radius);
    // The symbol fitted into `box`: a circle with a waveform, solid (filled) or
    // drawn as lines (outline).
    static QPainterPath symbolPath(const QRectF& box, bool filled);

    // The whole tile into `tile` (a square).
    static void paint(QPainter& painter, const QRectF& tile);
    // The symbol alone, for labels that show it without the tile.
    static void paintSymbol(QPainter& painter, const QRectF& box, bool filled, const QColor& color);

    // The tile as an image `pixels` wide, and as the application's icon.
    static QPixmap pixmap(int pixels, qreal devicePixelRatio = 1.0);
    static QIcon icon();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

}  // namespace murmelode
