#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace murmelode::test {

// The one QApplication of a test program, created on first use. `platform` is the
// Qt platform plugin ("offscreen" when no display is wanted, "xcb" for the X
// server of the test services); it only counts for the first call.
inline QApplication& qtTestApp(const char* platform = "offscreen") {
    // Never destroyed: Qt's own statics may go first at exit.
    static QApplication* app = [platform] {
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        static int argc = 1;
        static char name[] = "murmelode-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

// Runs Qt's events until `condition` holds, for at most `seconds`; whether it held.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 15) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline bool servicesExpected() {
    const char* v = std::getenv("MURMELODE_TEST_SERVICES");
    return v && std::string(v) == "1";
}

}  // namespace murmelode::test

// Skips without an X server, but fails when the test services should provide one.
#define MURMELODE_REQUIRE_DISPLAY()                                                                   \
    do {                                                                                              \
        const char* display_ = std::getenv("DISPLAY");                                                \
        if (!display_ || !*display_) {                                                                \
            if (::murmelode::test::servicesExpected()) FAIL() << "The test X server is not running."; \
            GTEST_SKIP() << "No X server (DISPLAY is unset).";                                        \
        }                                                                                             \
    } while (0)
