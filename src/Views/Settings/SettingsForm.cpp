/*
 * Supplies the building blocks of a settings pane: a form of titled sections, the rows inside
 * them, and helpers that make labels, toggles, pickers and text fields alike. A pane creates a
 * SettingsForm, adds sections, fills them through the row methods and calls finish() last. Each
 * row method ends in addRow, which places the row inside the section's GroupFrame, and that frame
 * finds its rows among its children when it paints the separators. The helpers return widgets
 * without a parent, and the layout they are added to takes them over.
 */
#include "Views/Settings/SettingsForm.h"

#include "Views/Components/Text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace murmelode::settings {

QColor tintColor(Tint tint) {
    switch (tint) {
        case Tint::green: return Style::color(SystemColor::green);
        case Tint::orange: return Style::color(SystemColor::orange);
        case Tint::blue: return Style::color(SystemColor::blue);
        case Tint::secondary: return Style::color(SystemColor::secondary);
    }
    return Style::color(SystemColor::secondary);
}

// Only the WindowText role is changed, on a copy of the label's palette, so its other colours stay
// as they were.
void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

SymbolLabel::SymbolLabel(const char* objectName, TextStyle style, int symbolPixels, QWidget* parent)
    : QWidget(parent),
      symbol_(new SymbolView("", symbolPixels, Style::color(SystemColor::secondary))),
      text_(makePlainLabel("", style, SystemColor::secondary)) {
    setObjectName(QString::fromLatin1(objectName));
    // The inner label gets a name of its own, derived from the widget's: "accessibilityHintLabel"
    // gives "accessibilityHintLabelText".
    text_->setObjectName(objectName + QStringLiteral("Text"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 0, Qt::AlignVCenter);
}

// Symbol, tag, text, colour and accessible name are updated together, so they cannot drift apart.
// The accessible name sits on the whole widget, which lets it be announced as one item.
void SymbolLabel::set(std::string_view symbol, const QColor& color, std::string_view text) {
    symbol_->setSymbol(symbol);
    symbol_->setColor(color);
    Symbols::tag(this, std::string(symbol));
    setPlainText(text_, text);
    setLabelColor(text_, color);
    setAccessibleName(qs(text));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The width of four ellipses, not of the text, so a layout can squeeze the label far below its
// full length and leave the shortening to paintEvent.
QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().height()};
}

// Asks for room for the whole text, so nothing is elided while there is space.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()}; }

// Replaces QLabel's own painting. The text is cut in the middle, which keeps its beginning and end
// readable, and text() still returns it in full.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    painter.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

namespace {

// The rounded group behind a section's rows, with a hairline between rows.
class GroupFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = Style::color(SystemColor::primary);
        QPainterPath path;
        // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps the
        // straight edges sharp and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, Style::withOpacity(ink, 0.035));
        painter.setPen(QPen(Style::withOpacity(ink, 0.12), 1));
        painter.drawPath(path);
        bool first = true;
        for (QObject* child : children()) {
            auto* row = qobject_cast<QWidget*>(child);
            // The children include the layout, which the cast filters out. Hidden rows are skipped
            // before a line is considered: with rows A, B and C and B hidden, only one line is
            // drawn, above C.
            if (!row || !row->isVisible()) continue;
            if (!first) {
                // The line falls in the 1-pixel spacing between rows. A row whose top is 41 gives
                // y = 40.5, the centre of pixel 40.
                const qreal y = row->geometry().top() - 0.5;
                painter.drawLine(QPointF(10, y), QPointF(width() - 10, y));
            }
            first = false;
        }
    }
};

}  // namespace

FormSection::FormSection(std::string_view header, std::string_view footer, QWidget* parent)
    : QWidget(parent),
      header_(makePlainLabel(header, TextStyle::subheadline, SystemColor::secondary)),
      footer_(makeWrappingLabel(footer, TextStyle::footnote, SystemColor::secondary)),
      group_(new GroupFrame),
      rows_(new QVBoxLayout(group_)) {
    header_->setFont(Style::font(TextStyle::subheadline, QFont::DemiBold));
    // An empty header or footer is hidden, so the layout gives it no space.
    header_->setVisible(!header.empty());
    footer_->setVisible(!footer.empty());
    rows_->setContentsMargins(10, 4, 10, 4);
    // This gap is what GroupFrame draws its separators in, so changing it moves them off centre.
    rows_->setSpacing(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(header_);
    layout->addWidget(group_);
    layout->addWidget(footer_);
}

QWidget* FormSection::addRow(QWidget* row) {
    row->setMinimumHeight(30);
    rows_->addWidget(row);
    return row;
}

QWidget* FormSection::addLabeledRow(std::string_view title, QWidget* control) {
    auto [row, layout] = addHorizontalRow();
    auto* label = makePlainLabel(title, TextStyle::body, SystemColor::primary);
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(control);
    // The control has no title of its own, so it takes the row's. The length is passed because a
    // string_view need not end in a null.
    control->setAccessibleName(QString::fromUtf8(title.data(), qsizetype(title.size())));
    return row;
}

std::pair<QWidget*, QHBoxLayout*> FormSection::addHorizontalRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    // The row is already in the section when it is returned, so the caller only fills the layout.
    addRow(row);
    return {row, layout};
}

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(20, 16, 20, 16);
    layout_->setSpacing(16);
}

FormSection* SettingsForm::addSection(std::string_view header, std::string_view footer) {
    auto* section = new FormSection(header, footer);
    layout_->addWidget(section);
    return section;
}

// The stretch takes up the spare height below the sections. A section added after this call would
// land beneath it, at the bottom of the pane.
void SettingsForm::finish() { layout_->addStretch(1); }

QCheckBox* makeToggle(std::string_view title, const char* objectName) {
    auto* box = new QCheckBox(buttonText(title));
    box->setObjectName(QString::fromLatin1(objectName));
    // Uses the title as given, not the form buttonText made of it for display.
    box->setAccessibleName(QString::fromUtf8(title.data(), qsizetype(title.size())));
    box->setFont(Style::font(TextStyle::body));
    return box;
}

void onTextEntered(QLineEdit* field, std::function<void(const QString&)> entered) {
    // textChanged also fires when code sets the text, which is why showText blocks signals. With
    // the field as context, the connection ends when the field is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [entered = std::move(entered)](const QString& text) { entered(text); });
}

void showText(QLineEdit* field, const QString& text) {
    // Setting the same text again would move the cursor to the end while the user is typing.
    if (field->text() == text) return;
    // Keeps the new text from coming back through onTextEntered as if it had been typed. Signals
    // return to their earlier state when this goes out of scope.
    const QSignalBlocker quiet(field);
    field->setText(text);
}

QComboBox* makePicker(const char* objectName) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(objectName));
    // Lets the width follow the current rows, since some pickers get longer ones after they are
    // first shown.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setFont(Style::font(TextStyle::body));
    return box;
}

QLabel* makeWrappingLabel(std::string_view text, TextStyle style, SystemColor color, const char* objectName) {
    auto* label = makePlainLabel(text, style, color);
    label->setWordWrap(true);
    if (objectName) label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

}  // namespace murmelode::settings
