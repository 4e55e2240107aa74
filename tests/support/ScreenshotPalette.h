#pragma once

#include "Views/Components/Style.h"

#include <QColor>
#include <QPalette>

namespace murmelode::test {

// The light or dark desktop palette the screenshot tests render under, so their
// pictures do not depend on the machine's theme.
inline QPalette screenshotPalette(Appearance a) {
    QPalette p;
    bool dark = a == Appearance::dark;
    p.setColor(QPalette::Window, dark ? QColor(40, 40, 42) : QColor(246, 246, 246));
    p.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(28, 28, 30));
    p.setColor(QPalette::Base, dark ? QColor(30, 30, 32) : Qt::white);
    p.setColor(QPalette::Text, p.color(QPalette::WindowText));
    p.setColor(QPalette::Button, dark ? QColor(58, 58, 60) : QColor(236, 236, 236));
    p.setColor(QPalette::ButtonText, p.color(QPalette::WindowText));
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(140, 140, 145) : QColor(150, 150, 155));
    return p;
}

}  // namespace murmelode::test
