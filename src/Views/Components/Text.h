#pragma once

#include "Views/Components/Style.h"

#include <QAbstractButton>
#include <QLabel>
#include <QString>

#include <string>
#include <string_view>

namespace murmelode {

// Outside text (titles, error messages, engine and speaker names, paths) is
// always shown as plain text, never as markup.

// A QLabel fixed to plain text, in a text style and colour.
QLabel* makePlainLabel(std::string_view text, TextStyle style, SystemColor color, QWidget* parent = nullptr);
// Sets the text of any label as plain text.
void setPlainText(QLabel* label, std::string_view text);

// A button or menu text that shows `text` as given: "&" is doubled, since a
// single one marks a mnemonic and vanishes.
QString buttonText(std::string_view text);

// The base of every clickable custom widget (record options, recent rows,
// speaker chips, timestamp buttons): a QAbstractButton whose accessible name is
// its visible title, so tests and the accessibility tree find and press it by
// name. Subclasses paint it.
class TitledButton : public QAbstractButton {
public:
    explicit TitledButton(std::string_view title, QWidget* parent = nullptr);

    // Sets the title: the button's text ("&" escaped) and its accessible name (as given).
    void setTitle(std::string_view title);
    QString title() const { return title_; }

private:
    QString title_;
};

}  // namespace murmelode
