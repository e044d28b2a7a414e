// The tray entry as a desktop's tray host sees it: on a private X server and session bus
// (tests/support/with-private-desktop), with a fake StatusNotifierWatcher, reading the item and
// its menu over the bus as the host reads them.
#include "../ui/WindowTestSupport.h"
#include "FakeTrayWatcher.h"

#include "PalometApp.h"
#include "TrayEntry.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace palomet {
namespace {

using namespace std::chrono_literals;

// One item of a com.canonical.dbusmenu layout.
struct MenuItem
{
    int id = 0;
    QVariantMap properties;
    QList<MenuItem> children;
};

MenuItem readLayout(const QDBusArgument &argument)
{
    MenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(readLayout(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

class TrayDesktopTest : public test::WindowTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "Qt offers its tray only on a display: run under "
                            "tests/support/with-private-desktop";
    }

    // A session on the conversation screen, two of its three conversations unread.
    PalometApp &launchWithSession()
    {
        auto a = conversationWith("a", 30, true);
        auto b = conversationWith("b", 20, true);
        auto c = conversationWith("c", 10, false);
        writeCredentials();
        seedCache({a, b, c});
        fakeClient = factory->willMake();
        PalometApp &palomet = launch();
        waitForStartup();
        return palomet;
    }

    static conversations::Conversation conversationWith(const char *id, std::int64_t time,
                                                        bool unread)
    {
        conversations::Conversation conversation;
        conversation.set_conversationid(id);
        conversation.set_name(id);
        conversation.set_lastmessagetimestamp(time);
        conversation.set_unread(unread);
        return conversation;
    }

    // A call from the host's side, answered by this thread's event loop.
    QDBusMessage callItem(const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments)
    {
        QDBusConnection host =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        QDBusMessage call = QDBusMessage::createMethodCall(item, path, interface, method);
        call.setArguments(arguments);
        QDBusPendingCall pending = host.asyncCall(call);
        EXPECT_TRUE(test::runUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }
    QVariant itemProperty(const QString &name)
    {
        const QDBusMessage reply =
            callItem(QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The title of the item's tooltip: (icon name, icon pixmaps, title, text).
    QString toolTipTitle()
    {
        const QDBusArgument toolTip =
            itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString iconName;
        QString title;
        toolTip.beginStructure();
        toolTip >> iconName;
        toolTip.beginArray();
        while (!toolTip.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray pixels;
            toolTip.beginStructure();
            toolTip >> width >> height >> pixels;
            toolTip.endStructure();
        }
        toolTip.endArray();
        toolTip >> title;
        // An argument left inside a structure frees only its inner reader: the outer one, which
        // holds the reply's message, would never be freed.
        toolTip.endStructure();
        return title;
    }
    MenuItem menu()
    {
        const QString path = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        const QDBusMessage reply = callItem(path, QStringLiteral("com.canonical.dbusmenu"),
                                            QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return readLayout(reply.arguments().value(1).value<QDBusArgument>());
    }

    test::FakeTrayWatcher watcher;
    std::shared_ptr<test::FakeClient> fakeClient;
    QString item;
};

TEST_F(TrayDesktopTest, TheItemRegistersWithItsToolTipMenuAndClick)
{
    ASSERT_TRUE(watcher.isRunning());
    PalometApp &palomet = launchWithSession();
    ASSERT_TRUE(test::runUntil([&] { return !watcher.registeredItems().isEmpty(); }));
    item = watcher.registeredItems().first();
    EXPECT_TRUE(palomet.tray()->isShown());

    EXPECT_EQ(toolTipTitle(), QStringLiteral("Palomet: 2 unread conversations"));
    // The phone's list says otherwise now: the tooltip follows the list.
    client::ListConversationsResponse listed;
    *listed.add_conversations() = conversationWith("a", 30, false);
    *listed.add_conversations() = conversationWith("b", 20, true);
    *listed.add_conversations() = conversationWith("c", 10, false);
    fakeClient->setDefault(test::ClientOp::listConversations, test::FakeClient::reply(listed));
    drive(palomet.model()->refreshConversations());
    ASSERT_TRUE(test::runUntil([&] {
        return toolTipTitle() == QStringLiteral("Palomet: 1 unread conversation");
    })) << toolTipTitle().toStdString();

    QStringList labels;
    for (const MenuItem &entry : menu().children) {
        if (entry.properties.value(QStringLiteral("type")).toString() != QLatin1String("separator"))
            labels.append(entry.properties.value(QStringLiteral("label")).toString());
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Open Palomet"), QStringLiteral("Quit")}));

    // A click hides the window that has the focus, and shows it again.
    window()->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return window()->isActive(); }));
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
    callItem(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("Activate"), {0, 0});
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    EXPECT_TRUE(palomet.isInBackground());
    callItem(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("Activate"), {0, 0});
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible(); }));
}

// The desktop's panel restarts while the window is closed: its watcher and tray host go and come
// back with nothing registered, at once (GNOME Shell restarting with its AppIndicator extension)
// or after a while, or the host alone goes and comes back (Plasma's panel; the watcher stays).
// Without the entry and without a window, nothing but a new launch would bring Palomet back: the
// entry comes back with its host, and its click shows the window.
TEST_F(TrayDesktopTest, TheEntryComesBackWithItsHost)
{
    ASSERT_TRUE(watcher.isRunning());
    PalometApp &palomet = launchWithSession();
    ASSERT_TRUE(test::runUntil([&] { return !watcher.registeredItems().isEmpty(); }));
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));

    const struct
    {
        const char *name;
        std::function<void()> restart;
    } restarts[] = {
        {"the watcher at once",
         [&] {
             watcher.goAway();
             watcher.comeBack();
         }},
        {"the watcher after a while",
         [&] {
             watcher.goAway();
             ASSERT_TRUE(test::runUntil([&] { return !palomet.tray()->isShown(); }));
             watcher.comeBack();
         }},
        {"the host alone",
         [&] {
             watcher.setHostRegistered(false);
             ASSERT_TRUE(test::runUntil([&] { return !palomet.tray()->isShown(); }));
             watcher.setHostRegistered(true);
         }},
    };
    for (const auto &r : restarts) {
        SCOPED_TRACE(r.name);
        const int before = watcher.registrations();
        r.restart();
        ASSERT_TRUE(test::runUntil([&] {
            return watcher.registrations() > before && !watcher.registeredItems().isEmpty();
        })) << "the entry did not come back";
        item = watcher.registeredItems().last();
        EXPECT_TRUE(palomet.tray()->isShown());
        EXPECT_EQ(toolTipTitle(), QStringLiteral("Palomet: 2 unread conversations"));
    }
    callItem(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
             QStringLiteral("Activate"), {0, 0});
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible(); }));
}

TEST_F(TrayDesktopTest, ItsMenuOpensTheWindowAndQuitsCleanly)
{
    ASSERT_TRUE(watcher.isRunning());
    PalometApp &palomet = launchWithSession();
    ASSERT_TRUE(test::runUntil([&] { return !watcher.registeredItems().isEmpty(); }));
    item = watcher.registeredItems().first();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));

    int openId = -1;
    int quitId = -1;
    const MenuItem layout = menu();
    for (const MenuItem &entry : layout.children) {
        const QString label = entry.properties.value(QStringLiteral("label")).toString();
        if (label == QLatin1String("Open Palomet"))
            openId = entry.id;
        if (label == QLatin1String("Quit"))
            quitId = entry.id;
    }
    ASSERT_GE(openId, 0);
    ASSERT_GE(quitId, 0);
    const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
    const QString menuPath = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    callItem(menuPath, dbusmenu, QStringLiteral("Event"),
             {openId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible(); }));

    // Quit from the tray ends the event loop: the process would end now.
    QDBusConnection host =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
    QDBusMessage quit =
        QDBusMessage::createMethodCall(item, menuPath, dbusmenu, QStringLiteral("Event"));
    quit.setArguments(
        {quitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    host.asyncCall(quit);
    QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(palomet.isQuitting());
}

} // namespace
} // namespace palomet
