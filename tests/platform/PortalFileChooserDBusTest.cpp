// The desktop's file chooser through the XDG desktop portal, against a stand-in portal on a
// private session bus: what the chooser is asked (title, filters, start folder, parent window)
// and what each of its answers means.
#include "PortalFileChooser.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {

// org.freedesktop.portal.FileChooser as the portal exports it: OpenFile returns the request's
// path and answers later with a Response signal on it.
class FakeChooserPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    // Copies of a QDBusConnection refer to the same connection, so the answers leave from the one
    // on which the test registers the portal's name.
    explicit FakeChooserPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    uint version() const { return 3; }

    // The next answer: response code and the chosen address.
    uint responseCode = 0;
    // Read when the timer fires, not when OpenFile is called, so it has to stay set until the
    // answer has arrived. When empty, the answer carries no "uris" entry at all.
    QString uri;
    // This and the next fields hold the arguments of the latest call; the counter runs over all
    // calls.
    QString parentWindow;
    QString title;
    QVariantMap options;
    int requests = 0;

public Q_SLOTS:
    // QtDBus fills in the trailing message parameter with the incoming call; it is not an argument
    // the caller sends. It is needed here for the caller's bus name.
    QDBusObjectPath OpenFile(const QString &parent, const QString &dialogTitle,
                             const QVariantMap &dialogOptions, const QDBusMessage &message)
    {
        ++requests;
        parentWindow = parent;
        title = dialogTitle;
        options = dialogOptions;
        QString sender = message.service();
        // Turns the caller's unique name into a path element: ":1.42" becomes "1_42". With the
        // caller's own handle_token at the end, the caller can work out the path before the reply
        // comes.
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             dialogOptions.value(QStringLiteral("handle_token")).toString();
        // The user answers a moment later.
        QTimer::singleShot(10, this, [this, path]() {
            // Needs the event loop to run, so the method has returned the request path before this
            // signal is sent. Passing this as the timer's context drops the answer if the portal
            // object is destroyed first.
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            if (!uri.isEmpty())
                results.insert(QStringLiteral("uris"), QStringList{uri});
            // The argument types set the signal's signature: an unsigned code followed by a map of
            // variants.
            response << responseCode << results;
            m_bus.send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

namespace {

// Drives the event loop until the task is done and hands back its value. If it does not finish,
// the expectation fails and a default-constructed T is returned, which for bool is false.
template <typename T> T await(QCoro::Task<T> task)
{
    test::Outcome<T> outcome;
    test::start(std::move(task), outcome);
    EXPECT_TRUE(test::runUntil([&] { return outcome.done; }));
    return outcome.value.value_or(T{});
}

TEST(PortalFileChooserTest, WithoutAPortalTheCallerShowsItsOwn)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // Looks at the names the bus could start on demand, not only those already running, since a
    // mere call could bring up a real portal and a real dialog.
    if (QDBusConnection::sessionBus().interface()->activatableServiceNames().value().contains(
            QStringLiteral("org.freedesktop.portal.Desktop")))
        GTEST_SKIP() << "this machine's session bus starts a real portal";
    PortalFileChooser chooser;
    EXPECT_FALSE(await(chooser.isAvailable()));
    // Asking without a portal is allowed too: the result says unavailable, so a caller need not
    // check isAvailable first.
    const PortalFileChooser::Result result = await(chooser.openFile({}));
    EXPECT_EQ(result.outcome, PortalFileChooser::Outcome::unavailable);
}

TEST(PortalFileChooserTest, ThePortalIsAskedForOneFileAndItsAnswerCounts)
{
    // A separately named connection has its own unique name on the bus, distinct from that of
    // sessionBus().
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    ASSERT_TRUE(portalBus.isConnected());
    FakeChooserPortal portal(portalBus);
    // The object is exported before the service name is taken, so whoever sees the name also finds
    // the object. Slots and properties are exported by separate flags, and both OpenFile and
    // version are needed.
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots |
                                             QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    PortalFileChooser chooser;
    EXPECT_TRUE(await(chooser.isAvailable()));
    PortalFileChooser::Request request;
    request.title = QStringLiteral("Choose a file to send");
    request.filters = {
        {QStringLiteral("Images"), {QStringLiteral("*.png"), QStringLiteral("*.jpg")}},
        {QStringLiteral("All files"), {QStringLiteral("*")}}};
    request.folder = QStringLiteral("/home/someone/Pictures");
    // The window number is passed on in hex without a 0x prefix, as the "x11:1a00007" expected
    // below shows.
    request.parentWindow = PortalFileChooser::x11ParentWindow(0x1a00007);

    portal.uri = QStringLiteral("file:///home/someone/Pictures/a%20b.png");
    PortalFileChooser::Result result = await(chooser.openFile(request));
    EXPECT_EQ(result.outcome, PortalFileChooser::Outcome::chosen);
    // The answer is an encoded address; its %20 must come out as a plain space in the local path.
    EXPECT_EQ(result.file, QUrl::fromLocalFile(QStringLiteral("/home/someone/Pictures/a b.png")));
    EXPECT_EQ(portal.parentWindow, QStringLiteral("x11:1a00007"));
    EXPECT_EQ(portal.title, QStringLiteral("Choose a file to send"));
    EXPECT_EQ(portal.options.value(QStringLiteral("multiple")).toBool(), false);
    EXPECT_EQ(portal.options.value(QStringLiteral("modal")).toBool(), true);
    // The start folder as the portal takes it: bytes ending in NUL.
    EXPECT_EQ(portal.options.value(QStringLiteral("current_folder")).toByteArray(),
              QByteArray("/home/someone/Pictures", 23));
    // For the filters only the presence of the keys is checked, not their content. The trailing
    // NUL above makes the folder's 22 characters 23 bytes.
    EXPECT_TRUE(portal.options.contains(QStringLiteral("filters")));
    EXPECT_TRUE(portal.options.contains(QStringLiteral("current_filter")));

    // Cancelled by the user; ended by the portal.
    portal.uri.clear();
    // Code 1 means the user said no, so the caller should stop there. Code 2 gives the same
    // outcome as having no portal.
    portal.responseCode = 1;
    EXPECT_EQ(await(chooser.openFile(request)).outcome, PortalFileChooser::Outcome::cancelled);
    portal.responseCode = 2;
    result = await(chooser.openFile(request));
    EXPECT_EQ(result.outcome, PortalFileChooser::Outcome::unavailable);
    // One request for each of the three openFile calls; isAvailable did not send any.
    EXPECT_EQ(portal.requests, 3);

    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

} // namespace
} // namespace palomet

#include "PortalFileChooserDBusTest.moc"
