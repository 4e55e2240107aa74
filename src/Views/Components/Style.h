#pragma once

#include <QColor>
#include <QFont>

namespace murmelode {

// The named colours the windows use, light and dark, and the foreground levels.
enum class SystemColor {
    red, orange, yellow, green, mint, teal, cyan, blue, indigo, purple, pink, brown, gray,
    // Hierarchical foreground styles: text and symbols over the window background.
    primary, secondary, tertiary, quaternary,
};

enum class Appearance { light, dark };

// Text styles, in the desktop's proportions (sizes in pixels).
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

namespace Style {

// The colour in the given (default: the current) appearance.
QColor color(SystemColor color, Appearance appearance);
QColor color(SystemColor color);
// `color` at `opacity` (0-1) of its own alpha: tinted surfaces, chip fills.
QColor withOpacity(const QColor& color, qreal opacity);

// The current appearance: from the application palette's window colour unless
// set with setAppearance (tests, screenshots).
Appearance appearance();
void setAppearance(Appearance appearance);
void clearAppearanceOverride();

// The font of a text style; `weight` overrides the style's own.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
int pixelSize(TextStyle style);
// Digits of equal width, for running times.
QFont monospacedDigits(TextStyle style);

// One switch for every animation: off in tests and screenshots, where each
// animated value shows its end state at once. On by default; the environment
// variable MURMELODE_NO_ANIMATIONS=1 turns it off at start.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

}  // namespace Style

}  // namespace murmelode
