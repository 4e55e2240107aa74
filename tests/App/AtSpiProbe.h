#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThread;

namespace murmelode::test {

// The program's accessibility objects, reached as an assistive tool would: a
// stand-in for the accessibility bus launcher and registry on the test's bus
// (which serves as the accessibility bus too) that asks for every object event,
// so each widget the program shows announces its object path. Popups are not
// children of the application object, so this is how their buttons are found.
class AtSpiProbe {
public:
    struct Object {
        QString service;
        QString path;
        bool operator==(const Object&) const = default;
    };

    explicit AtSpiProbe(const QString& busAddress);
    ~AtSpiProbe();

    bool isRegistered() const { return registered_; }
    // How many objects announced themselves so far.
    std::size_t announced() const;

    // The first announced object with this accessible name, within `seconds`;
    // `showing` only one whose state says it is on screen.
    std::optional<Object> waitFor(const QString& name, double seconds, bool showing = true);
    // The same, among objects that can be pressed: a label may carry a button's name.
    std::optional<Object> waitForButton(const QString& name, double seconds);
    QString name(const Object& object);
    bool isShowing(const Object& object);
    bool isChecked(const Object& object);
    // The object's first action (a button's press).
    bool press(const Object& object);

    struct State;

private:
    std::optional<Object> findInTree(const QString& name, bool showing, bool pressable);
    std::optional<Object> waitFor(const QString& name, double seconds, bool showing, bool pressable);
    bool isPressable(const Object& object);

    QString callConnection_;
    std::shared_ptr<State> state_;
    QThread* thread_ = nullptr;
    bool registered_ = false;
};

}  // namespace murmelode::test
