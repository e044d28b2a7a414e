#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QDBusServiceWatcher;
class QQmlEngine;

namespace palomet {

class ConversationListModel;
class PalometApp;

// The application's entry in the desktop's tray (a StatusNotifierItem), where a tray host runs
// (KDE Plasma; GNOME with the AppIndicator extension): Palomet's icon, the number of unread
// conversations as its tooltip, a click that shows or hides the window, and a menu with
// "Open Palomet" and "Quit". The item is Qt's own (Tray.qml, Qt Labs Platform's SystemTrayIcon);
// this class decides when it exists. Qt asks once per process whether a host is there, so the
// item is made only after a host has registered with the desktop's watcher: a start at login
// may well come before the panel.
class TrayEntry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes its tray entry")
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY toolTipChanged)

public:
    static constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *watcherPath = "/StatusNotifierWatcher";

    TrayEntry(PalometApp *application, QQmlEngine *engine, ConversationListModel *conversations,
              QDBusConnection bus, QObject *parent = nullptr);
    ~TrayEntry() override;

    // Whether the entry is wanted at all (the user keeps the application running in the
    // background); it shows once a host is there too.
    void setWanted(bool wanted);
    bool isWanted() const { return m_wanted; }
    // A tray host is registered with the desktop's watcher (as last heard).
    bool hasHost() const { return m_hasHost; }
    // The tray item exists and the desktop shows it.
    bool isShown() const;
    QObject *item() const { return m_item; }

    QString toolTip() const { return toolTipFor(m_unread); }
    static QString toolTipFor(int unreadConversations);
    int unreadConversations() const { return m_unread; }

Q_SIGNALS:
    void toolTipChanged();
    // The item was made or removed.
    void shownChanged();
    // The first answer about the host has come (tests wait for it).
    void hostChecked();

private Q_SLOTS:
    // Reads whether the watcher has a host; the answer comes later.
    void askForHost();

private:
    void setHasHost(bool hasHost);
    void update();
    void countUnreadSoon();
    void countUnread();

    QPointer<PalometApp> m_application;
    QQmlEngine *m_engine;
    QPointer<ConversationListModel> m_conversations;
    QDBusConnection m_bus;
    std::unique_ptr<QDBusServiceWatcher> m_serviceWatcher;
    QPointer<QObject> m_item;
    bool m_wanted = false;
    bool m_hasHost = false;
    bool m_countScheduled = false;
    int m_unread = 0;
};

} // namespace palomet
