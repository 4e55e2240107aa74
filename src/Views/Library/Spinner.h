#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace murmelode::Library {

// A small indeterminate progress indicator: eight spokes whose brightest one
// turns once a second while the spinner is on screen. With animations off it
// stands still.
class Spinner : public QWidget {
public:
    explicit Spinner(int pixels = 14, QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override { return {pixels_, pixels_}; }

    // Draws the spokes into `box`; `turn` (0-1) places the brightest one.
    static void paint(QPainter& painter, const QRectF& box, qreal turn, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int pixels_;
    qreal turn_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace murmelode::Library
