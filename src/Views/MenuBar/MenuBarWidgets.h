#pragma once

// The small pieces of the menu-bar window: the record-option rows, the
// microphone switch, the recent rows, the banner surface and the spinner.

#include "Views/Components/Spinner.h"
#include "Views/Components/Style.h"
#include "Views/Components/Text.h"
#include "Views/MenuBar/MenuBarDecisions.h"

#include <QWidget>

#include <string>

class QVariantAnimation;

namespace murmelode::MenuBar {

// A tinted rounded surface (radius 10) behind a banner's row, padded 10.
class Banner : public QWidget {
public:
    Banner(SystemColor tint, qreal opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SystemColor tint_;
    qreal opacity_;
};

// One way to record: the gradient tile with the source's symbol, title and
// subtitle, and a red record symbol that shows only under the pointer (it keeps
// its place either way). The whole padded row is the hit area.
class RecordOptionButton : public TitledButton {
public:
    explicit RecordOptionButton(RecordOption option, QWidget* parent = nullptr);

    const RecordOption& option() const { return option_; }
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    RecordOption option_;
    bool hovering_ = false;
};

// The include-microphone switch: symbol and text, then a small switch at the
// trailing edge; checkable, the check state is the setting.
class MicrophoneSwitch : public TitledButton {
public:
    explicit MicrophoneSwitch(QWidget* parent = nullptr);

    // Shows `on` (and its symbol) without emitting a click.
    void setOn(bool on);
    std::string symbol() const;

    // The label keeps to one line: where the callout font is too wide it is drawn
    // narrower, then a little smaller; only a text that fits no way wraps.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The label's font and its lines in a switch `width` wide.
    QFont labelFont(int width) const;
    int labelLines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRect(int width) const;
    qreal textRoom(int width) const;
};

// A recent recording: source symbol, title (cut off when too long), the date
// line or the activity in purple, and the trailing indicator.
class RecentRowButton : public TitledButton {
public:
    explicit RecentRowButton(RecentRow row, QWidget* parent = nullptr);

    void setRow(RecentRow row);
    const RecentRow& row() const { return row_; }
    // Shown only while the recording has an activity.
    Spinner* spinner() const { return spinner_; }
    // The indicator's symbol; empty for none and the spinner.
    std::string indicatorSymbol() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RecentRow row_;
    Spinner* spinner_ = nullptr;
};

// A named system colour ("blue", "indigo", "teal") as the Style table has it.
SystemColor namedColour(const std::string& name);

}  // namespace murmelode::MenuBar
