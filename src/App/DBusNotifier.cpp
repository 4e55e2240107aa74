/*
 * Shows notifications through two chained asynchronous D-Bus calls: the first asks for the
 * server's capabilities, and its reply decides how the body is written for the second, which shows
 * it. A shared counter rises once per post and falls when that chain ends, whether by success or
 * error. waitForDelivery runs the event loop until the counter is back at zero, since the replies
 * arrive only through that loop.
 */
#include "App/DBusNotifier.h"

#include "BuildInfo.h"
#include "Core/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace murmelode {

namespace {

constexpr const char* interfaceName = "org.freedesktop.Notifications";
// The server's own default display time.
constexpr int serverDefaultTimeout = -1;

// A notification nobody sees still leaves its text in the log.
void logUndelivered(const QString& summary, const QString& body, const QString& reason) {
    Log::line("couldn't show a notification (" + reason.toStdString() + "): " + summary.toStdString() + " \u2013 " +
              body.toStdString());
}

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection connection, std::string applicationName, std::string desktopEntry)
    : connection_(std::move(connection)),
      applicationName_(QString::fromStdString(applicationName)),
      desktopEntry_(QString::fromStdString(desktopEntry.empty() ? std::string(MURMELODE_BUNDLE_ID) : desktopEntry)) {}

void DBusNotifier::setUp() {}

// Works in one pass over the input, so the "&" that starts an inserted entity is not escaped
// again. Three chained replacements would have to treat "&" first to get the same result.
QString DBusNotifier::escapeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void DBusNotifier::post(const std::string& title, const std::string& body) {
    QString summary = QString::fromStdString(title);
    QString text = QString::fromStdString(body);
    // Without a bus the post ends here, before the counter is touched, so waitForDelivery has
    // nothing to wait for.
    if (!connection_.isConnected()) {
        logUndelivered(summary, text, QStringLiteral("no session bus"));
        return;
    }
    auto ask = QDBusMessage::createMethodCall(service, path, interfaceName, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(ask));
    // The reply handlers capture copies and not the notifier itself, so they stay valid if it is
    // destroyed while a call is under way; the counter lives on through its shared pointer.
    auto connection = connection_;
    auto application = applicationName_;
    auto entry = desktopEntry_;
    auto pending = pending_;
    // Every path below must take this back exactly once: in the first handler on an error, else in
    // the second one.
    ++*pending;
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [connection, application, entry, summary, text, pending](QDBusPendingCallWatcher* call) {
            // The watcher is still emitting its signal here, so it is deleted later from the event
            // loop and not on the spot.
            call->deleteLater();
            QDBusPendingReply<QStringList> capabilities = *call;
            // No answer: no server is there to show it.
            if (capabilities.isError()) {
                logUndelivered(summary, text, capabilities.error().message());
                --*pending;
                return;
            }
            // A server that does not read markup would show the entities literally, so it gets the
            // text unescaped.
            bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
            auto notify = QDBusMessage::createMethodCall(service, path, interfaceName, QStringLiteral("Notify"));
            QVariantMap hints{{QStringLiteral("desktop-entry"), entry}};
            // The order and integer widths have to match the signature of Notify, hence the
            // explicit quint32 and qint32. The 0 means that no earlier notification is replaced,
            // and the empty list that there are no action buttons.
            notify << application << quint32(0) << entry << summary << (markup ? escapeMarkup(text) : text)
                   << QStringList() << hints << qint32(serverDefaultTimeout);
            // The id the server gives back is not needed: nothing replaces it later.
            auto* shown = new QDBusPendingCallWatcher(connection.asyncCall(notify));
            QObject::connect(shown, &QDBusPendingCallWatcher::finished, shown,
                             [pending, summary, text](QDBusPendingCallWatcher* done) {
                                 done->deleteLater();
                                 if (done->isError()) logUndelivered(summary, text, done->error().message());
                                 --*pending;
                             });
        });
}

bool DBusNotifier::waitForDelivery(double seconds) {
    // Seconds become whole milliseconds: 2.0 gives 2000. With 0 the loop is skipped and the result
    // just tells whether anything is pending.
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (*pending_ > 0 && !deadline.hasExpired()) {
        // User input stays queued, so no click can start something new during the wait. The time
        // limit per round is the rest of the deadline, held between 1 and 50 ms: 2000 ms left
        // gives 50, 12 ms left gives 12.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    }
    return *pending_ == 0;
}

}  // namespace murmelode
