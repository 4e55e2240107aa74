/*
 * Resolves named colours and text styles to the concrete colours and fonts the widgets paint with.
 * A colour is looked up as a light and dark pair, and the current appearance picks one of the two.
 * Fonts take their family from the application or the system and their size and weight from one
 * table. Two process-wide settings, the appearance override and the animation switch, live in
 * function-local statics that the setters write through references, without a lock.
 */
#include "Views/Components/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace murmelode {

namespace {

struct Pair {
    QColor light;
    QColor dark;
};

Pair pairOf(SystemColor c) {
    // Alpha is given as a fraction and rounded to 0-255: 0.85 * 255 + 0.5 = 217.25 gives 217.
    auto rgb = [](int r, int g, int b, qreal a = 1.0) { return QColor(r, g, b, int(a * 255 + 0.5)); };
    switch (c) {
        case SystemColor::red: return {rgb(255, 59, 48), rgb(255, 69, 58)};
        case SystemColor::orange: return {rgb(255, 149, 0), rgb(255, 159, 10)};
        case SystemColor::yellow: return {rgb(255, 204, 0), rgb(255, 214, 10)};
        case SystemColor::green: return {rgb(52, 199, 89), rgb(48, 209, 88)};
        case SystemColor::mint: return {rgb(0, 199, 190), rgb(99, 230, 226)};
        case SystemColor::teal: return {rgb(48, 176, 199), rgb(64, 200, 224)};
        case SystemColor::cyan: return {rgb(50, 173, 230), rgb(100, 210, 255)};
        case SystemColor::blue: return {rgb(0, 122, 255), rgb(10, 132, 255)};
        case SystemColor::indigo: return {rgb(88, 86, 214), rgb(94, 92, 230)};
        case SystemColor::purple: return {rgb(175, 82, 222), rgb(191, 90, 242)};
        case SystemColor::pink: return {rgb(255, 45, 85), rgb(255, 55, 95)};
        case SystemColor::brown: return {rgb(162, 132, 94), rgb(172, 142, 104)};
        case SystemColor::gray: return {rgb(142, 142, 147), rgb(152, 152, 157)};
        case SystemColor::primary: return {rgb(0, 0, 0, 0.85), rgb(255, 255, 255, 0.85)};
        case SystemColor::secondary: return {rgb(0, 0, 0, 0.50), rgb(255, 255, 255, 0.55)};
        case SystemColor::tertiary: return {rgb(0, 0, 0, 0.26), rgb(255, 255, 255, 0.25)};
        case SystemColor::quaternary: return {rgb(0, 0, 0, 0.10), rgb(255, 255, 255, 0.10)};
    }
    // Reached only with a value outside the enum; the switch returns for each named colour.
    return {Qt::black, Qt::white};
}

// Empty means that the appearance follows the application palette.
std::optional<Appearance>& appearanceOverride() {
    static std::optional<Appearance> value;
    return value;
}

// The environment is read once, at the first use; after that only setAnimationsEnabled changes the
// value. Only exactly "1" turns animations off, so "0" or "true" leaves them on.
bool& animationSwitch() {
    static bool on = [] {
        const char* env = std::getenv("MURMELODE_NO_ANIMATIONS");
        return !(env && std::strcmp(env, "1") == 0);
    }();
    return on;
}

struct StyleSpec {
    int pixels;
    QFont::Weight weight;
};

// The one place for sizes and weights: font, pixelSize and monospacedDigits all read it, so
// measured and painted text agree.
StyleSpec specOf(TextStyle s) {
    switch (s) {
        case TextStyle::largeTitle: return {26, QFont::Normal};
        case TextStyle::title: return {22, QFont::Normal};
        case TextStyle::title2: return {17, QFont::Normal};
        case TextStyle::title3: return {15, QFont::Normal};
        case TextStyle::headline: return {13, QFont::Bold};
        case TextStyle::body: return {13, QFont::Normal};
        case TextStyle::callout: return {12, QFont::Normal};
        case TextStyle::subheadline: return {11, QFont::Normal};
        case TextStyle::footnote: return {10, QFont::Normal};
        case TextStyle::caption: return {10, QFont::Normal};
        case TextStyle::caption2: return {10, QFont::Normal};
    }
    return {13, QFont::Normal};
}

}  // namespace

namespace Style {

QColor color(SystemColor c, Appearance a) {
    Pair p = pairOf(c);
    return a == Appearance::dark ? p.dark : p.light;
}

QColor color(SystemColor c) { return color(c, appearance()); }

QColor withOpacity(const QColor& c, qreal opacity) {
    QColor result = c;
    // Multiplies the alpha the colour already has: a colour at 0.5 with opacity 0.5 ends near
    // 0.25, not at 0.5.
    result.setAlphaF(float(c.alphaF() * opacity));
    return result;
}

// An override wins. Without an application object there is no palette to ask, so the answer is
// light. Otherwise a window colour in the darker half of the 0-255 lightness range means dark. The
// palette is read on each call, so a changed desktop theme shows at the next paint.
Appearance appearance() {
    if (appearanceOverride()) return *appearanceOverride();
    if (!qApp) return Appearance::light;
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

void setAppearance(Appearance a) { appearanceOverride() = a; }
void clearAppearanceOverride() { appearanceOverride().reset(); }

QFont font(TextStyle s) { return font(s, specOf(s).weight); }

QFont font(TextStyle s, QFont::Weight weight) {
    QFont f = qApp ? QApplication::font() : QFont();
    // Set in pixels, which replaces any point size the application font came with.
    f.setPixelSize(specOf(s).pixels);
    f.setWeight(weight);
    return f;
}

int pixelSize(TextStyle s) { return specOf(s).pixels; }

QFont monospacedDigits(TextStyle s) {
    // The system's fixed-width font keeps a running time from shifting sideways as its digits
    // change.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(specOf(s).pixels);
    f.setWeight(specOf(s).weight);
    return f;
}

bool animationsEnabled() { return animationSwitch(); }
void setAnimationsEnabled(bool enabled) { animationSwitch() = enabled; }

}  // namespace Style

}  // namespace murmelode
