#pragma once

#include "Async/Signal.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace murmelode {

namespace detail {

// Holds a subscription as a child of the widget, so it ends with the widget.
class BindingHolder final : public QObject {
public:
    BindingHolder(QObject* owner, Connection connection) : QObject(owner), connection_(std::move(connection)) {}

private:
    Connection connection_;
};

// Runs `f` on `owner`'s thread while `owner` lives: at once when called there,
// else queued to it.
inline void deliver(const QPointer<QObject>& owner, const std::shared_ptr<std::function<void()>>& f) {
    if (!owner) return;
    if (QThread::currentThread() == owner->thread()) {
        (*f)();
        return;
    }
    QMetaObject::invokeMethod(
        owner.data(),
        [owner, f] {
            if (owner) (*f)();
        },
        Qt::QueuedConnection);
}

}  // namespace detail

// Calls `slot` after each change notified by `changed` for as long as `owner`
// lives; a notification from another thread is delivered on `owner`'s (the main)
// thread. Nothing is called once `owner` is destroyed. Returns nothing: the
// subscription belongs to `owner`.
inline void onChange(QObject* owner, Signal<>& changed, std::function<void()> slot) {
    auto f = std::make_shared<std::function<void()>>(std::move(slot));
    QPointer<QObject> guard(owner);
    new detail::BindingHolder(owner, changed.connect([guard, f] { detail::deliver(guard, f); }));
}

// The same for a signal with arguments; they are copied when delivered from
// another thread.
template <typename... Args>
void onEmit(QObject* owner, Signal<Args...>& signal, std::type_identity_t<std::function<void(Args...)>> slot) {
    auto f = std::make_shared<std::function<void(Args...)>>(std::move(slot));
    QPointer<QObject> guard(owner);
    new detail::BindingHolder(owner, signal.connect([guard, f](Args... args) {
        detail::deliver(guard, std::make_shared<std::function<void()>>([f, args...] { (*f)(args...); }));
    }));
}

// Binds `owner` to an observable value (`Observed<T>`, `Setting<T>` or anything
// with get() and changed()): `apply(value)` runs now with the current value and
// again after each change, on the main thread, until `owner` is destroyed.
//     bindValue(label, app->elapsed, [label](double s) { label->setText(...); });
// The observable must outlive `owner` or be destroyed first; either order is safe.
template <typename Observable, typename Apply>
void bindValue(QObject* owner, Observable& observable, Apply apply) {
    apply(observable.get());
    auto* source = &observable;
    onChange(owner, observable.changed(), [source, apply] { apply(source->get()); });
}

}  // namespace murmelode
