#pragma once

#include "Views/Components/Style.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <string_view>

class QVariantAnimation;

namespace murmelode {

class SymbolView;

// A level bar: the symbol (16 wide), then a 6 high capsule track filled to the
// level, the fill shading from `tint` into orange at its trailing end. A change
// animates linearly over 0.1 s (at once with animations off). Levels are 0-1 and
// not clamped; non-finite levels draw as 0.
class LevelMeter : public QWidget {
public:
    LevelMeter(float level, std::string_view symbol, const QColor& tint, QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }
    void setSymbol(std::string_view symbol);
    std::string symbol() const { return symbol_; }

    // The fill's width on a bar `barWidth` wide: max(barWidth × level, 4).
    static qreal fillWidth(qreal barWidth, float level);
    // The bar's rectangle inside the widget and the fill as drawn now.
    QRectF barRect() const;
    qreal shownFillWidth() const;

    QSize sizeHint() const override { return {160, 16}; }
    QSize minimumSizeHint() const override { return {40, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    float level_;
    float shownLevel_;
    std::string symbol_;
    QColor tint_;
    SymbolView* icon_;
    QVariantAnimation* animation_;
};

// A small capsule: symbol and text in `color` over `color` at 15 %, caption 2
// medium, padded 7 × 3. Its accessible name is the text.
class StatusChip : public QWidget {
public:
    StatusChip(const std::string& text, std::string_view symbol, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    std::string symbol() const { return symbol_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::string symbol_;
    QColor color_;
};

// A 9 × 9 dot that fades between 35 % and full opacity, 0.8 s each way, while it
// is on screen; each showing starts anew from 35 %. With animations off it
// stays at full opacity.
class PulsingDot : public QWidget {
public:
    explicit PulsingDot(const QColor& color, QWidget* parent = nullptr);

    qreal opacity() const { return opacity_; }
    bool isPulsing() const;
    QColor color() const { return color_; }

    QSize sizeHint() const override { return {9, 9}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    qreal opacity_ = 0.35;
    QVariantAnimation* animation_;
};

}  // namespace murmelode
