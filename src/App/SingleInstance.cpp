/*
 * A lock file decides which process is the running one, and a local socket carries the reopen
 * request to it. start() checks the folder, then tries the lock: the holder listens, and a process
 * that does not get it becomes a client that sends one line and waits for one line back. After
 * start() the listening side works from event-loop callbacks, while the asking side blocks its
 * thread until it is answered or out of time.
 */
#include "App/SingleInstance.h"

#include "Core/Log.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace murmelode {

namespace {

constexpr char reopenRequest[] = "reopen\n";
constexpr char reopenAnswer[] = "ok\n";

// A folder that exists, is a real folder (not a link), belongs to this user and
// lets nobody else in.
bool isPrivateFolder(const std::filesystem::path& folder) {
    // lstat looks at a link itself, not its target, so a link fails the folder test. Mode 0700
    // passes because 0700 & 077 is 0; 0750 leaves 050 and fails.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The kernel supplies the peer's user id, so it does not depend on anything the peer sends. A
// failed query counts as a stranger.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    // Closing the descriptor gives up the flock. The lock file itself stays on disk and is simply
    // opened again by the next launch.
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::filesystem::path SingleInstance::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path folder(runtime);
        if (isPrivateFolder(folder)) return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    auto folder = base / ("murmelode-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else may have made it first: use it only if it is ours and private.
    if (!isPrivateFolder(folder)) return {};
    return folder;
}

std::filesystem::path SingleInstance::socketPath() const { return folder_ / (name_ + ".socket"); }
std::filesystem::path SingleInstance::lockPath() const { return folder_ / (name_ + ".lock"); }

SingleInstance::Outcome SingleInstance::start(double timeoutSeconds) {
    if (folder_.empty() || !isPrivateFolder(folder_)) {
        Log::line("no private runtime folder; not checking for another running instance");
        return Outcome::unavailable;
    }
    if (tryLock()) {
        if (!listen()) Log::line("cannot listen for later launches; they will not reach this instance");
        return Outcome::primary;
    }
    return askRunningInstance(timeoutSeconds);
}

bool SingleInstance::tryLock() {
    int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of waiting for the other instance to end. On
    // success the descriptor must stay open in lockFd_, since the lock lasts only as long as it
    // does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool SingleInstance::listen() {
    // Holding the lock, any socket left here is from an instance that has ended.
    QString path = QString::fromStdString(socketPath().string());
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return false;
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        // One newConnection may stand for several waiting clients, so the queue is emptied each
        // time.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // A request can arrive in pieces: wait for the newline, but drop a client that has
                // sent more than 64 bytes without one.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64) socket->abort();
                    return;
                }
                QByteArray line = socket->readLine(64);
                if (line == reopenRequest) {
                    // The answer is flushed before onReopen runs, so the waiting launch is not
                    // held up by the work of reopening.
                    socket->write(reopenAnswer);
                    socket->flush();
                    if (onReopen) onReopen();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

SingleInstance::Outcome SingleInstance::askRunningInstance(double timeoutSeconds) {
    QDeadlineTimer deadline(static_cast<qint64>(timeoutSeconds * 1000));
    QString path = QString::fromStdString(socketPath().string());
    // The running instance may hold the lock a moment before it listens.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(path);
        // Connecting and waiting for the answer share one deadline. Qt takes a negative wait as no
        // limit, so the time left is kept at 0 or above.
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(reopenRequest);
            socket.flush();
            while (!socket.canReadLine() && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) break;
            }
            if (socket.canReadLine() && socket.readLine(64) == reopenAnswer) return Outcome::reopened;
            return Outcome::unanswered;
        }
        if (deadline.hasExpired()) return Outcome::unanswered;
        // A failed connection is tried again every 50 ms with a new socket; once connected, a
        // missing or different answer ends the attempt without a retry.
        QThread::msleep(50);
    }
}

}  // namespace murmelode
