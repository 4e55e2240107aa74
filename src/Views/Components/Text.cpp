/*
 * Turns UTF-8 strings from outside into Qt label and button texts that appear just as given,
 * without markup or mnemonics.
 */
#include "Views/Components/Text.h"

namespace murmelode {

namespace {
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

QLabel* makePlainLabel(std::string_view text, TextStyle style, SystemColor color, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    label->setFont(Style::font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Style::color(color));
    label->setPalette(palette);
    return label;
}

void setPlainText(QLabel* label, std::string_view text) {
    // The format is fixed before the text, so QLabel never guesses rich text from the content.
    label->setTextFormat(Qt::PlainText);
    label->setText(q(text));
}

QString buttonText(std::string_view text) { return q(text).replace('&', QStringLiteral("&&")); }

TitledButton::TitledButton(std::string_view title, QWidget* parent) : QAbstractButton(parent) { setTitle(title); }

void TitledButton::setTitle(std::string_view title) {
    title_ = q(title);
    // A title "R&D" becomes "R&&D" here and stays "R&D" in title_ and the accessible name.
    setText(buttonText(title));
    setAccessibleName(title_);
}

}  // namespace murmelode
