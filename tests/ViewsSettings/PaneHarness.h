/*
 * Lets a test open the real settings window over a controller and fake device lists, then press
 * and read its widgets by object name. openWindow builds the window once from the controller and
 * extras(), shows it and calls run(); showTab goes through openWindow before it clicks a tab. The
 * helpers that press or type end in run() too, so a test can check the outcome right after them.
 * They look widgets up inside `window`, so openWindow or showTab has to come first.
 */
#pragma once

// The settings window over the controller harness, with a real updater (no feed),
// fake screen and microphone lists, and helpers that press the real widgets.

#include "Control/Updater.h"
#include "Recording/DeviceLists.h"
#include "Views/Components/Symbols.h"
#include "Views/Settings/SettingsPanes.h"
#include "Views/Settings/SettingsWindow.h"
#include "support/ViewHarness.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <mutex>
#include <vector>

namespace murmelode::test {

class FakeScreenList final : public ScreenList {
public:
    // Fill this before the window is opened. screens() hands out a copy, so entries already read
    // do not change with later edits.
    std::vector<ScreenListEntry> answer;
    std::vector<ScreenListEntry> screens() override {
        std::lock_guard lock(mutex_);
        return answer;
    }

private:
    std::mutex mutex_;
};

class FakeMicrophoneList final : public MicrophoneList {
public:
    std::vector<MicrophoneListEntry> answer;
    std::vector<MicrophoneListEntry> microphones() override {
        std::lock_guard lock(mutex_);
        return answer;
    }

private:
    std::mutex mutex_;
};

class SettingsWindowTest : public ViewTest {
protected:
    // The window goes first, while the updater, the fakes and the base fixture's members it was
    // built from are still alive. Left to member order, `updater_` would be released before it.
    ~SettingsWindowTest() override { window.reset(); }

    // The updater is made when first asked for (it checks once at its start).
    std::shared_ptr<Updater> updater() {
        if (!updater_) {
            Updater::Collaborators c;
            c.defaults = std::make_shared<MemoryDefaultsStore>();
            c.notifier = notifier;
            // Counted rather than carried out, so a test can check `activations`.
            c.activateApplication = [this] { ++activations; };
            c.feedAddress = std::string();
            c.currentVersion = "1.0";
            c.executor = exec;
            updater_ = Updater::create(std::move(c));
        }
        return updater_;
    }

    SettingsServices extras() {
        SettingsServices s;
        // Asking for the updater here creates it if no test has done so, so opening a window also
        // starts the updater's first check.
        s.updater = updater();
        s.screens = screens;
        s.microphones = microphones;
        s.executor = exec;
        return s;
    }

    // Makes the window when there is none, shows it and lets its reads finish.
    SettingsWindow& openWindow() {
        // A test that needs settings in place before the window exists calls makeController
        // itself; this one covers the rest.
        if (!controller) makeController();
        if (!window) window = std::make_unique<SettingsWindow>(controller, navigation, services(), extras());
        window->show();
        run();
        return *window;
    }

    // Gives null and records a failure that does not stop the test, so callers still check the
    // pointer before using it.
    template <typename T>
    T* get(const char* name) {
        T* widget = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        if (!widget) ADD_FAILURE() << "no widget named " << name;
        return widget;
    }
    bool shown(const char* name) {
        auto* widget = get<QWidget>(name);
        // isVisible is also false when a parent is hidden, so a widget on a tab that is not
        // showing counts as not shown.
        return widget && widget->isVisible();
    }
    QString text(const char* name) {
        // Searches directly instead of through get(), which would record a failure for each widget
        // type that does not match.
        if (auto* label = window->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        if (auto* field = window->findChild<QLineEdit*>(QString::fromLatin1(name))) return field->text();
        if (auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name))) return button->text();
        ADD_FAILURE() << "no text widget named " << name;
        return {};
    }

    // Presses a button as the user would; a hidden or disabled one cannot be pressed.
    void click(const char* name) {
        auto* button = get<QAbstractButton>(name);
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible()) << name << " is hidden";
        // A check box reacts on its box and title, not on the empty width beyond.
        QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
        run();
    }
    // Picks a row of a picker from its popup.
    void choose(const char* name, int row) {
        auto* box = get<QComboBox>(name);
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isVisible() && box->isEnabled()) << name;
        ASSERT_LT(row, box->count());
        box->showPopup();
        QAbstractItemView* view = box->view();
        // Lets the event loop lay out the popup, since the row's rectangle is read from the view
        // right after.
        QTest::qWait(1);
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        run();
        if (view->isVisible()) box->hidePopup();
    }
    std::vector<std::string> rows(const char* name) {
        std::vector<std::string> out;
        if (auto* box = get<QComboBox>(name))
            for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    }
    int selected(const char* name) {
        auto* box = get<QComboBox>(name);
        // -2 marks a missing picker; Qt itself uses -1 for a picker with no row selected.
        return box ? box->currentIndex() : -2;
    }
    void type(const char* name, const QString& text) {
        auto* field = get<QLineEdit>(name);
        ASSERT_TRUE(field);
        field->setFocus();
        // Typed as key presses into whatever the field already holds; call clearField first to
        // replace the text.
        QTest::keyClicks(field, text);
        run();
    }
    void clearField(const char* name) {
        auto* field = get<QLineEdit>(name);
        ASSERT_TRUE(field);
        field->setFocus();
        // Selecting and deleting counts as editing by the user, so the field emits textEdited,
        // which setText would not.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        run();
    }
    void showTab(const char* identifier) {
        openWindow();
        QTest::mouseClick(window->tabButton(identifier), Qt::LeftButton);
        run();
    }

    std::shared_ptr<FakeScreenList> screens = std::make_shared<FakeScreenList>();
    std::shared_ptr<FakeMicrophoneList> microphones = std::make_shared<FakeMicrophoneList>();
    int activations = 0;
    std::unique_ptr<SettingsWindow> window;

private:
    std::shared_ptr<Updater> updater_;
};

}  // namespace murmelode::test
