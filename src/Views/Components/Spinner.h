#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QTimer;

namespace murmelode {

// A small indeterminate progress indicator: eight spokes whose brightest one
// turns once a second while the spinner is on screen, one repaint per spoke.
// With animations off it stands still.
class Spinner : public QWidget {
public:
    explicit Spinner(int pixels = 14, QWidget* parent = nullptr);

    bool isSpinning() const;
    QSize sizeHint() const override { return {pixels_, pixels_}; }

    // Draws the spokes into `box`; `step` (0-7) places the brightest one.
    static void paint(QPainter& painter, const QRectF& box, int step, const QColor& color);
    static constexpr int steps = 8;
    static constexpr int stepMilliseconds = 125;  // one turn a second

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int pixels_;
    int step_ = 0;
    QTimer* timer_;
};

}  // namespace murmelode
