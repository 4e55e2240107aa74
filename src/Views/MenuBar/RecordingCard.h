#pragma once

#include "Views/Components/Style.h"
#include "Views/MenuBar/MenuBarDecisions.h"

#include <QLabel>
#include <QWidget>

#include <memory>

class QPushButton;

namespace murmelode {
class AppController;
class LevelMeter;
class PulsingDot;
class SymbolView;
}  // namespace murmelode

namespace murmelode::MenuBar {

// The running time: bound to `elapsed` alone, so each second redraws only it.
class ElapsedTimeText : public QLabel {
public:
    explicit ElapsedTimeText(AppController& app, QWidget* parent = nullptr);
};

// A label of one line that cuts its text off with "…" instead of growing.
class ElidedLabel : public QWidget {
public:
    ElidedLabel(TextStyle style, SystemColor colour, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    TextStyle style_;
    SystemColor colour_;
};

// The live recording card shown from a start request until the controller is
// idle again: status dot, title, time, video line, the two meters, the mute
// button and note, and the controls or the inline discard confirmation. The
// meters and the time are bound to their own values only.
class RecordingCard : public QWidget {
public:
    explicit RecordingCard(std::shared_ptr<AppController> app, QWidget* parent = nullptr);

    bool isConfirmingDiscard() const { return confirmingDiscard_; }
    void setConfirmingDiscard(bool confirming);

    // What the card shows now, and how often it was laid out anew (meter
    // updates must not do it).
    const Card& shown() const { return card_; }
    int refreshCount() const { return refreshes_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::shared_ptr<AppController> app_;
    bool confirmingDiscard_ = false;
    Card card_;
    int refreshes_ = 0;

    PulsingDot* pulsingDot_;
    QWidget* stillDot_;
    QLabel* title_;
    QWidget* videoLine_;
    ElidedLabel* videoText_;
    LevelMeter* meetingMeter_;
    QWidget* microphoneRow_;
    LevelMeter* microphoneMeter_;
    QPushButton* mute_;
    QWidget* note_;
    SymbolView* noteSymbol_;
    QLabel* noteText_;
    QWidget* controls_;
    QPushButton* pause_;
    QPushButton* stop_;
    QPushButton* trash_;
    QWidget* confirmation_;
    QPushButton* keep_;
    QPushButton* discard_;
};

// Button looks shared by the window: bordered-prominent in a tint (white text),
// and the small / large control sizes.
void makeProminent(QPushButton* button, SystemColor tint);
void makeSmall(QPushButton* button);
void makeLarge(QPushButton* button);

}  // namespace murmelode::MenuBar
