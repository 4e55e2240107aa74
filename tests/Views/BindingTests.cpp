/*
 * Checks how a value held in Observed reaches a Qt widget through bindValue and onChange. The
 * tests bind a lambda to a QLabel, change the value and look at the calls that arrive. The label
 * also bounds the binding's life, so the tests destroy the label first, then the value first. A
 * change made on another thread waits in the main thread's event queue until processEvents runs
 * it.
 */
#include "Async/Observed.h"
#include "Core/AppSettings.h"
#include "Views/Components/Binding.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

TEST(BindingTest, AppliesTheCurrentValueAtOnceAndEveryChangeAfter) {
    test::qtTestApp();
    Observed<int> value{3};
    QLabel label;
    std::vector<int> seen;
    bindValue(&label, value, [&](int v) {
        seen.push_back(v);
        label.setText(QString::number(v));
    });
    value.set(4);
    value.set(4);  // equal: no notification
    value.set(5);
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(label.text(), QStringLiteral("5"));
}

TEST(BindingTest, AWidgetDestroyedBeforeTheChangeIsNeverCalled) {
    test::qtTestApp();
    Observed<int> value{0};
    int calls = 0;
    {
        auto label = std::make_unique<QLabel>();
        bindValue(label.get(), value, [&](int) { ++calls; });
        EXPECT_EQ(calls, 1);
    }
    // The binding must have ended with the label: calls stays at the 1 made while binding, and a
    // slotCount of 0 shows that the slot itself was removed and does not pile up.
    value.set(1);
    value.set(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value.changed().slotCount(), 0u);
}

TEST(BindingTest, TheObservableMayGoFirst) {
    test::qtTestApp();
    QLabel label;
    {
        Observed<int> value{0};
        bindValue(&label, value, [](int) {});
    }
    SUCCEED();  // the label's end must not touch the gone value
}

TEST(BindingTest, AChangeOnAnotherThreadIsDeliveredOnTheMainThread) {
    auto& app = test::qtTestApp();
    Observed<int> value{0};
    auto label = std::make_unique<QLabel>();
    std::vector<QThread*> threads;
    bindValue(label.get(), value, [&](int) { threads.push_back(QThread::currentThread()); });
    std::thread other([&] { value.set(7); });
    // After the join set(7) has returned, and the main thread has not run its event queue since,
    // so the count of 1 below is certain and does not depend on timing.
    other.join();
    ASSERT_EQ(threads.size(), 1u);  // not yet: queued to the main thread
    QCoreApplication::processEvents();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[1], app.thread());

    // Queued, then the widget goes before the queue runs: nothing is called.
    std::thread again([&] { value.set(8); });
    again.join();
    label.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(threads.size(), 2u);
}

TEST(BindingTest, BindsASettingAndOnChangeSkipsTheFirstCall) {
    test::qtTestApp();
    AppSettings settings(AppSettings::Collaborators{std::make_shared<test::MemoryDefaultsStore>(),
                                                    std::make_shared<test::MemorySecretStore>(), {}});
    QLabel label;
    std::vector<bool> seen;
    bindValue(&label, settings.showTimerInMenuBar, [&](bool on) { seen.push_back(on); });
    int changes = 0;
    onChange(&label, settings.showTimerInMenuBar.changed(), [&] { ++changes; });
    // The current value is read first because only a real change notifies: setting its negation is
    // a change whatever the default is.
    bool first = settings.showTimerInMenuBar.get();
    settings.showTimerInMenuBar.set(!first);
    EXPECT_EQ(seen, (std::vector<bool>{first, !first}));
    EXPECT_EQ(changes, 1);
}

}  // namespace
