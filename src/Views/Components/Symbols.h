#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace murmelode {

// The windows name their symbols as the design does ("mic.fill", "gearshape");
// each name maps to a symbolic icon of the Adwaita theme, loaded from the theme
// folders set here (never from the user's desktop theme) and tinted when drawn.
// A few (the waveform, the app glyph) are drawn by the program itself.
//
// Every widget that shows a symbol carries its name in the `symbolName` property
// (Symbols::tag), so tests check names rather than pixels.
namespace Symbols {

inline constexpr const char* property = "symbolName";
// The app glyph symbol: the outline on the idle tray icon, the filled one on the tile.
inline constexpr const char* appGlyph = "waveform.circle";
inline constexpr const char* appGlyphFilled = "waveform.circle.fill";

// The theme and the folders it is looked up in (default: every XDG data folder's
// "icons"; tests may point elsewhere).
QString themeName();
QStringList searchPaths();
void setSearchPaths(const QStringList& paths);

// Every symbol name the program knows, mapped or drawn.
std::vector<std::string> knownNames();
// The theme icon a name maps to ("media-record"); empty for drawn and unknown names.
QString themeIconName(std::string_view name);
// Drawn by the program, not taken from the theme.
bool isDrawn(std::string_view name);
// The SVG file of a mapped symbol; empty when unknown or not installed.
QString filePath(std::string_view name);
// Drawable: drawn by the program, or its theme file exists.
bool resolves(std::string_view name);

// Draws the symbol fitted into `box` in `color`; draws nothing for an unknown name.
void paint(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color);
QPixmap pixmap(std::string_view name, int pixels, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, const QColor& color);

// Sets / reads the `symbolName` property.
void tag(QObject* object, std::string_view name);
std::string nameOf(const QObject* object);

}  // namespace Symbols

// A symbol on its own, `pixels` square, tinted.
class SymbolView : public QWidget {
public:
    SymbolView(std::string_view name, int pixels, const QColor& color, QWidget* parent = nullptr);

    void setSymbol(std::string_view name);
    void setColor(const QColor& color);
    std::string symbol() const { return name_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override { return {pixels_, pixels_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    int pixels_;
    QColor color_;
};

}  // namespace murmelode
