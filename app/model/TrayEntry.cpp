#include "TrayEntry.h"

#include "ConversationListModel.h"
#include "PalometApp.h"

#include "services/AppLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

namespace palomet {

TrayEntry::TrayEntry(PalometApp *application, QQmlEngine *engine,
                     ConversationListModel *conversations, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_application(application), m_engine(engine), m_conversations(conversations),
      m_bus(std::move(bus))
{
    if (m_conversations) {
        // Any change of rows may change the count; it is counted once per turn of the loop,
        // and only while the entry shows.
        connect(m_conversations, &QAbstractItemModel::rowsInserted, this,
                &TrayEntry::countUnreadSoon);
        connect(m_conversations, &QAbstractItemModel::rowsRemoved, this,
                &TrayEntry::countUnreadSoon);
        connect(m_conversations, &QAbstractItemModel::dataChanged, this,
                &TrayEntry::countUnreadSoon);
        connect(m_conversations, &QAbstractItemModel::modelReset, this,
                &TrayEntry::countUnreadSoon);
    }
    if (!m_bus.isConnected())
        return;
    const QString watcher = QLatin1String(watcherService);
    m_serviceWatcher = std::make_unique<QDBusServiceWatcher>(
        watcher, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_serviceWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            &TrayEntry::askForHost);
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcher, QLatin1String(watcherPath), watcher, QLatin1String(signal), this,
                      SLOT(askForHost()));
}

TrayEntry::~TrayEntry()
{
    delete m_item.data();
}

void TrayEntry::setWanted(bool wanted)
{
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    if (wanted)
        askForHost();
    update();
}

bool TrayEntry::isShown() const
{
    return m_item && m_item->property("available").toBool();
}

QString TrayEntry::toolTipFor(int unreadConversations)
{
    if (unreadConversations <= 0)
        return QStringLiteral("Palomet: no unread conversations");
    if (unreadConversations == 1)
        return QStringLiteral("Palomet: 1 unread conversation");
    return QStringLiteral("Palomet: %1 unread conversations").arg(unreadConversations);
}

void TrayEntry::askForHost()
{
    if (!m_bus.isConnected() || !m_wanted)
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(watcherService), QLatin1String(watcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    // Nothing is started for the tray: no watcher means no tray.
    get.setAutoStartService(false);
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                setHasHost(!reply.isError() && reply.value().variant().toBool());
                Q_EMIT hostChecked();
            });
}

void TrayEntry::setHasHost(bool hasHost)
{
    if (hasHost == m_hasHost)
        return;
    m_hasHost = hasHost;
    update();
}

void TrayEntry::update()
{
    const bool show = m_wanted && m_hasHost;
    if (show == bool(m_item))
        return;
    if (!show) {
        delete m_item.data();
        Q_EMIT shownChanged();
        return;
    }
    countUnread();
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Palomet/Shell/Tray.qml")));
    m_item = component.createWithInitialProperties({
        {QStringLiteral("application"), QVariant::fromValue(m_application.data())},
        {QStringLiteral("entry"), QVariant::fromValue(this)},
    });
    if (!m_item) {
        logError(LogCategory::app,
                 QStringLiteral("The tray entry could not be made: ") + component.errorString());
        return;
    }
    Q_EMIT shownChanged();
}

void TrayEntry::countUnreadSoon()
{
    if (m_countScheduled || !m_item)
        return;
    m_countScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        m_countScheduled = false;
        countUnread();
    });
}

void TrayEntry::countUnread()
{
    int unread = 0;
    if (m_conversations) {
        for (const auto &conversation : m_conversations->rows())
            unread += conversation.unread() ? 1 : 0;
    }
    if (unread == m_unread)
        return;
    m_unread = unread;
    Q_EMIT toolTipChanged();
}

} // namespace palomet
