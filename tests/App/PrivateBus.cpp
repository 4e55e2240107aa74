#include "PrivateBus.h"

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace murmelode::test {

namespace {

// A session bus that starts no services on demand: a test decides what runs on
// it, and nothing waits for a service that would have to be launched.
constexpr char configuration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus() {
    char pattern[] = "/tmp/murmelode-bus-XXXXXX.conf";
    int fd = ::mkstemps(pattern, 5);
    if (fd < 0) return;
    configFile_ = pattern;
    [[maybe_unused]] auto written = ::write(fd, configuration, sizeof configuration - 1);
    ::close(fd);
    std::string configArgument = "--config-file=" + configFile_;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 3);
        // Gone with the test, even when it crashes; and none of the test's output
        // held open (a test runner waits for that to close).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--nopidfile", "--print-address=3",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    QByteArray line;
    pollfd p{out[0], POLLIN, 0};
    while (!line.endsWith('\n') && ::poll(&p, 1, 5000) > 0) {
        char buffer[256];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, n);
    }
    ::close(out[0]);
    address_ = QString::fromUtf8(line.trimmed());
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!configFile_.empty()) ::unlink(configFile_.c_str());
}

}  // namespace murmelode::test
