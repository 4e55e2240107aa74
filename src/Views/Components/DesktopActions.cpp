/*
 * Hands folders, files, web pages and text to the desktop through Qt and gives the caller no
 * result. Local paths become file URLs first, and web addresses must pass isWebAddress before they
 * reach QDesktopServices. revealFile sends a D-Bus message and returns; it falls back to
 * openFolder when the session bus is down or the reply is an error. The event loop delivers that
 * reply later, so the object must outlive the call, which the shared static instance ensures.
 */
#include "Views/Components/DesktopActions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace murmelode {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

class LinuxDesktopActions final : public DesktopActions {
public:
    void openFolder(const std::filesystem::path& folder) override { QDesktopServices::openUrl(fileUrl(folder)); }

    void revealFile(const std::filesystem::path& file) override {
        auto folder = file.parent_path();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolder(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which is left empty.
        call << QStringList{fileUrl(file).toString()} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
        // `folder` is captured by value because the local is gone when the reply arrives.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, folder](QDBusPendingCallWatcher* w) {
            if (w->isError()) openFolder(folder);
            // Deferred, since the watcher is still emitting its own signal here.
            w->deleteLater();
        });
    }

    void openUrl(const std::string& url) override {
        if (!isWebAddress(url)) return;
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    }

    void copyText(const std::string& text) override {
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    }
};

}  // namespace

bool isWebAddress(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) return false;
    QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

std::shared_ptr<DesktopActions> makeLinuxDesktopActions() {
    // Kept for the process: a ShowItems answer may arrive after its window closed.
    static auto actions = std::make_shared<LinuxDesktopActions>();
    return actions;
}

}  // namespace murmelode
