#include "App/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <stdexcept>

namespace murmelode {

QtMainExecutor::QtMainExecutor() {
    if (!QCoreApplication::instance()) throw std::logic_error("QtMainExecutor needs a QCoreApplication");
    context_ = new QObject();
}

QtMainExecutor::~QtMainExecutor() {
    // The last reference may go on a worker thread; the context belongs to the
    // event loop's thread.
    if (QThread::currentThread() == context_->thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void QtMainExecutor::post(std::function<void()> job) {
    // Posted events of one priority are delivered in the order they were posted,
    // whichever thread posted them.
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

TimerHandle QtMainExecutor::postAfter(double seconds, std::function<void()> job) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (isCurrentThread()) {
        startTimer(seconds, std::move(job), cancelled);
    } else {
        // A QTimer lives on the thread that starts it: start it on the loop's own.
        double due = now() + seconds;
        post([this, due, job = std::move(job), cancelled]() mutable {
            startTimer(due - now(), std::move(job), cancelled);
        });
    }
    return TimerHandle(cancelled);
}

void QtMainExecutor::startTimer(double seconds, std::function<void()> job,
                                std::shared_ptr<std::atomic<bool>> cancelled) {
    if (cancelled->load()) return;
    // Whole milliseconds, rounded up, so a timer never fires before its time.
    double ms = std::isfinite(seconds) ? std::ceil(std::max(seconds, 0.0) * 1000.0) : 0.0;
    if (ms > 2147483647.0) ms = 2147483647.0;
    auto* timer = new QTimer(context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context_, [timer, job = std::move(job), cancelled] {
        timer->deleteLater();
        if (!cancelled->load()) job();
    });
    timer->start(static_cast<int>(ms));
}

double QtMainExecutor::now() const {
    // QTimer counts on the monotonic clock, and so does steady_clock here.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool QtMainExecutor::isCurrentThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace murmelode
