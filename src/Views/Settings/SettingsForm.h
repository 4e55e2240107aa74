#pragma once

// The grouped form every settings pane is made of: sections with a header, a
// rounded group of rows and a footer; rows of a title and a control; toggles and
// pickers bound both ways to a setting (each change stored at once, no Apply).

#include "Views/Components/Binding.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Settings/SettingsDecisions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QHBoxLayout;

namespace murmelode::settings {

QColor tintColor(Tint tint);
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
void setLabelColor(QLabel* label, const QColor& color);

// A symbol and a text side by side, both in one colour ("Allowed", key status).
// The text label is named "<objectName>Text".
class SymbolLabel : public QWidget {
public:
    SymbolLabel(const char* objectName, TextStyle style, int symbolPixels = 16, QWidget* parent = nullptr);
    void set(std::string_view symbol, const QColor& color, std::string_view text);
    void set(const SymbolText& value) { set(value.symbol, tintColor(value.tint), value.text); }
    QLabel* label() const { return text_; }
    SymbolView* symbol() const { return symbol_; }

private:
    SymbolView* symbol_;
    QLabel* text_;
};

// A label that shows its text on one line, cut in the middle when too narrow
// (paths). text() keeps the whole text.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section: header text, the group of rows, footer text.
class FormSection : public QWidget {
public:
    FormSection(std::string_view header, std::string_view footer, QWidget* parent = nullptr);

    // Adds a row to the group and answers it.
    QWidget* addRow(QWidget* row);
    // A row of `title` on the left and `control` on the right.
    QWidget* addLabeledRow(std::string_view title, QWidget* control);
    // A horizontal row to fill; answers the row and its layout.
    std::pair<QWidget*, QHBoxLayout*> addHorizontalRow();
    QLabel* header() const { return header_; }
    QLabel* footer() const { return footer_; }

private:
    QLabel* header_;
    QLabel* footer_;
    QFrame* group_;
    QVBoxLayout* rows_;
};

// The pane itself: sections top to bottom, free space below.
class SettingsForm : public QWidget {
public:
    explicit SettingsForm(QWidget* parent = nullptr);
    FormSection* addSection(std::string_view header = {}, std::string_view footer = {});
    // Call once every section is added.
    void finish();

private:
    QVBoxLayout* layout_;
};

QCheckBox* makeToggle(std::string_view title, const char* objectName);
QComboBox* makePicker(const char* objectName);

// A text field's edits, the user's own: typed, pasted or set by an assistive tool
// (which changes the text without a key press), but not showText's.
void onTextEntered(QLineEdit* field, std::function<void(const QString&)> entered);
// Shows `text` in the field unless it is there, without reporting it as entered.
void showText(QLineEdit* field, const QString& text);
QLabel* makeWrappingLabel(std::string_view text, TextStyle style, SystemColor color, const char* objectName = nullptr);

// The toggle shows `value` and stores each change the user makes: a click, the
// keyboard, or an assistive tool's Toggle action (which emits no click). The
// program's own display of the value is blocked, so it never writes.
template <typename Observable>
void bindToggle(QCheckBox* box, Observable& value) {
    bindValue(box, value, [box](bool on) {
        QSignalBlocker block(box);
        box->setChecked(on);
    });
    QObject::connect(box, &QCheckBox::toggled, box, [&value](bool on) { value.set(on); });
}

// A picker over rows that may change. It shows the row of the stored value, or
// no row when none matches; only the user's own choice writes, however it was
// made (the list, the keyboard, an assistive tool setting the current row).
template <typename V>
class PickerBinding {
public:
    PickerBinding(QComboBox* box, std::function<V()> stored, std::function<void(V)> store)
        : box_(box), stored_(std::move(stored)), store_(std::move(store)) {}

    void setRows(std::vector<PickerRow<V>> rows) {
        if (rows == rows_ && box_->count() == int(rows.size())) {
            reselect();
            return;
        }
        rows_ = std::move(rows);
        QSignalBlocker block(box_);
        box_->clear();
        for (const auto& row : rows_) box_->addItem(QString::fromStdString(row.label));
        reselect();
    }
    void reselect() {
        QSignalBlocker block(box_);
        auto row = selectedRow(rows_, stored_());
        box_->setCurrentIndex(row ? int(*row) : -1);
    }
    void chosen(int index) {
        if (index < 0 || std::size_t(index) >= rows_.size()) return;
        store_(rows_[std::size_t(index)].value);
    }
    const std::vector<PickerRow<V>>& rows() const { return rows_; }

private:
    QComboBox* box_;
    std::function<V()> stored_;
    std::function<void(V)> store_;
    std::vector<PickerRow<V>> rows_;
};

// Binds `box` to `setting` over `rows`; keep the answer to change the rows later.
template <typename V, typename Observable>
std::shared_ptr<PickerBinding<V>> bindPicker(QComboBox* box, Observable& setting, std::vector<PickerRow<V>> rows) {
    auto binding = std::make_shared<PickerBinding<V>>(
        box, [&setting] { return V(setting.get()); }, [&setting](V v) { setting.set(std::move(v)); });
    binding->setRows(std::move(rows));
    onChange(box, setting.changed(), [binding] { binding->reselect(); });
    // Every change of row not made under the binding's own signal blocker is the user's.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [binding](int index) { binding->chosen(index); });
    return binding;
}

}  // namespace murmelode::settings
