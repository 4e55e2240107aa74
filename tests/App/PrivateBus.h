#pragma once

#include <QString>

#include <string>

namespace murmelode::test {

// A dbus-daemon of the test's own, with a session bus configuration, stopped
// when this object goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

private:
    int pid_ = -1;
    std::string configFile_;
    QString address_;
};

}  // namespace murmelode::test
