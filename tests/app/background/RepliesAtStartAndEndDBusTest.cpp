// Replies typed into Palomet's notifications while it starts or ends, end to end: the real model
// with the live client against the fake service and simulated phone, its notifications through a
// fake notification server, the application's bus name taken as the program takes it (its
// notification center follows the name from before), all on a private session bus.
#include "../SessionE2ESupport.h"
#include "../ui/WindowTestSupport.h"

#include "ActionTickets.h"
#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "PalometApp.h"
#include "QueuedMessage.h"
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::FakeNotificationServer;

const QString kApplicationName = QStringLiteral("com.corvane.PalometTest");
const QString kConnectorName = QStringLiteral("com.corvane.PalometTest.PushConnector");

class RepliesAtStartAndEndTest : public test::WindowTest
{
protected:
    RepliesAtStartAndEndTest()
    {
        service = test::startFakeService(clock, adjustEnvironment);
        auto live = adjustEnvironment;
        adjustEnvironment = [this, live](PMAppEnvironment &env) {
            live(env);
            // As the program makes it: before the name is taken.
            auto center = std::make_shared<FreedesktopNotificationCenter>(
                QDBusConnection::sessionBus(), groupDirectory());
            center->answerAsApplication(kApplicationName, kConnectorName);
            env.notificationCenter = center;
            env.busNames.application = kApplicationName;
            env.busNames.pushConnector = kConnectorName;
        };
    }

    // Turns the event loop with virtual time moving until `condition` holds.
    bool runUntil(const std::function<bool()> &condition, Clock::Duration limit = 30s)
    {
        const Clock::TimePoint end = clock->now() + limit;
        for (;;) {
            if (test::runUntil(condition, 30))
                return true;
            if (clock->now() >= end)
                return false;
            clock->advance(100ms);
        }
    }

    // An earlier run paired with the phone and notified a text of Bob's: the stored session is
    // what the next start finds, and the notification is still shown.
    uint pairEarlierAndNotify()
    {
        PMAppModel earlier(environment());
        drive(earlier.start(true));
        auto flow = test::startShared(earlier.startPairing());
        EXPECT_TRUE(runUntil([&] { return flow->done && earlier.hasPairingQRCodeURL(); }));
        EXPECT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        service->phone().scanQrCode(earlier.pairingQRCodeURLText());
        EXPECT_TRUE(runUntil([&] {
            return earlier.connectionStatusText() == QStringLiteral("Connected") &&
                   earlier.conversations().size() == 3;
        }));
        EXPECT_TRUE(runUntil([&] { return !earlier.messages().empty(); }));
        advance(2s);
        // Its window was in the background: the text is notified.
        activeState->setPhase(ScenePhase::background);
        const qsizetype before = notifications.notifyCalls().size();
        service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Are you coming?"));
        EXPECT_TRUE(notifications.waitForNotifyCount(int(before) + 1));
        advance(2s);
        drive(earlier.client()->disconnect(), 1s);
        return notifications.notifyCalls().constLast().id;
    }

    // The program's start: the application's bus name, then (later) its window's content.
    void takeTheName(PalometApp &palomet)
    {
        SingleInstance instance(QDBusConnection::sessionBus(), kApplicationName,
                                dir.filePath(QStringLiteral("run")));
        ASSERT_EQ(instance.claim({}), SingleInstance::Outcome::first);
        palomet.setApplicationService(instance.takeService());
    }

    QString textsSent()
    {
        QString texts;
        for (const auto &rpc : service->phone().receivedRpcs(rpc::SEND_MESSAGE)) {
            const auto request = rpc.payloadAs<client::SendMessageRequest>();
            for (const auto &part : request.messagepayload().messageinfo())
                texts += QString::fromStdString(part.messagecontent().content()) + u'|';
        }
        return texts;
    }

    static bool ownsTheName()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kApplicationName);
    }

    FakeNotificationServer notifications;
    std::unique_ptr<fakes::FakeService> service;
};

// Palomet owns its name from the start, while its session is still being restored: a reply typed
// then is Palomet's (the push connector leaves it), and it goes out once the session is back.
TEST_F(RepliesAtStartAndEndTest, AReplyTypedWhilePalometStartsGoesOutOnceItsSessionIsBack)
{
    ASSERT_TRUE(notifications.isRunning());
    const uint shown = pairEarlierAndNotify();
    {
        PalometApp palomet(environment());
        takeTheName(palomet);
        notifications.reply(shown, QStringLiteral(" Typed at the start "));
        notifications.waitUntilRouted();
        // It reaches the model before the start-up task has begun to restore the session.
        test::settleEvents(50);
        ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));
        ASSERT_TRUE(runUntil([&] {
            return textsSent().contains(QStringLiteral("Typed at the start|"));
        })) << textsSent().toStdString();
        EXPECT_EQ(
            log.countStartingWith(QStringLiteral("PMNotificationDelegate: quick reply ignored")),
            0);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("sendMessage(inConversation:)")), 0);
        EXPECT_TRUE(palomet.model()->pendingMessageQueue().empty());
        advance(2s);
        drive(palomet.model()->client()->disconnect(), 1s);
    }
    test::settleEvents(20);
}

// Palomet gives its name up as its quit begins. A reply that reached it before is kept in the
// send queue for its next start, not lost with the event loop; one that comes after is the push
// connector's to hand to the next Palomet, where one runs, and this one leaves it.
TEST_F(RepliesAtStartAndEndTest, AReplyThatReachesPalometAsItQuitsWaitsInTheQueueForItsNextStart)
{
    ASSERT_TRUE(notifications.isRunning());
    pairEarlierAndNotify();
    {
        PalometApp palomet(environment());
        takeTheName(palomet);
        ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));
        PMAppModel &m = *palomet.model();
        ASSERT_TRUE(runUntil([&] {
            return m.connectionStatusText() == QStringLiteral("Connected") &&
                   m.conversations().size() == 3;
        }));
        advance(2s);
        const qsizetype before = notifications.notifyCalls().size();
        service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Leaving soon?"));
        ASSERT_TRUE(notifications.waitForNotifyCount(int(before) + 1));
        const uint shown = notifications.notifyCalls().constLast().id;
        advance(2s);
        const QString sentBefore = textsSent();

        // The reply has reached this process, and the quit comes before the event loop turns
        // again.
        QTimer::singleShot(0, qApp, [&] {
            notifications.reply(shown, QStringLiteral("Leaving now"));
            notifications.waitUntilRouted();
            palomet.quit();
        });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        ASSERT_EQ(QCoreApplication::exec(), 0);
        EXPECT_FALSE(ownsTheName());
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        const QueuedMessage kept = m.pendingMessageQueue().front();
        EXPECT_EQ(kept.conversationID, QStringLiteral("200"));
        EXPECT_EQ(kept.text, QStringLiteral("Leaving now"));
        EXPECT_TRUE(kept.quickReply);
        QFile file(m.pendingMessagesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("Leaving now"));

        // Once the name is gone, a reply is the push connector's while one runs. Only with none
        // (the notification is this Palomet's own) is nobody else there to keep it.
        QDBusConnection connector =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("connector"));
        ASSERT_TRUE(connector.registerService(kConnectorName));
        notifications.reply(shown, QStringLiteral("For the connector"));
        notifications.waitUntilRouted();
        ASSERT_TRUE(connector.unregisterService(kConnectorName));
        notifications.reply(shown, QStringLiteral("Nobody else"));
        ASSERT_TRUE(test::runUntil([&] { return m.pendingMessageQueue().size() >= 2; }));
        ASSERT_EQ(m.pendingMessageQueue().size(), 2u);
        EXPECT_EQ(m.pendingMessageQueue().back().text, QStringLiteral("Nobody else"));
        EXPECT_EQ(textsSent(), sentBefore);
        drive(m.client()->disconnect(), 1s);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("connector"));
    test::settleEvents(20);
}

// A text waits in the send queue and a reply is on its way to the phone as Palomet quits. The
// reply's answer comes while the quit waits for it: the waiting text is not sent then (the
// process may end with it half sent, and its next start would send it again). It stays in the
// queue, on disk, for that start.
TEST_F(RepliesAtStartAndEndTest,
       ATextWaitingToBeSentStaysForTheNextStartWhenAReplyGetsThroughAtTheQuit)
{
    ASSERT_TRUE(notifications.isRunning());
    const uint shown = pairEarlierAndNotify();
    {
        PalometApp palomet(environment());
        takeTheName(palomet);
        ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));
        PMAppModel &m = *palomet.model();
        ASSERT_TRUE(runUntil([&] {
            return m.connectionStatusText() == QStringLiteral("Connected") &&
                   m.conversations().size() == 3;
        }));
        advance(2s);
        service->setFault(fakes::Fault::Offline, fakes::Endpoint::SendMessage);
        auto send = test::startShared(m.sendText(QStringLiteral("Waiting"), QStringLiteral("100")));
        ASSERT_TRUE(runUntil([&] { return send->done; }));
        service->clearFault(fakes::Fault::Offline);
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        const QString sentBefore = textsSent();

        service->phone().setAnswerDelay(300);
        notifications.reply(shown, QStringLiteral("On my way"));
        notifications.waitUntilRouted();
        ASSERT_TRUE(
            test::runUntil([&] { return textsSent().contains(QStringLiteral("On my way|")); }));
        QTimer::singleShot(0, qApp, [&] { palomet.quit(); });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        ASSERT_EQ(QCoreApplication::exec(), 0);
        service->phone().setAnswerDelay(0);
        // Whatever the quit left on its way reaches the phone now.
        test::settleEvents(500);
        EXPECT_EQ(textsSent(), sentBefore + QStringLiteral("On my way|"));
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        EXPECT_EQ(m.pendingMessageQueue().front().text, QStringLiteral("Waiting"));
        QFile file(m.pendingMessagesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("Waiting"));
        drive(m.client()->disconnect(), 1s);
    }
    test::settleEvents(20);
}

// Started by the bus for a reply from the push connector, Palomet takes it at once and sends it
// once its session is back. Quit before that (the session's end, a signal), it keeps the reply it
// took for its next start.
class ReplyTakenDuringTheStartTest : public test::WindowTest
{
};

TEST_F(ReplyTakenDuringTheStartTest, QuitBeforeTheSessionIsBackKeepsItForTheNextStart)
{
    writeCredentials();
    // The stored session's connect does not end before the quit.
    factory->willMake()->delay(test::ClientOp::connect, 1h);
    {
        PalometApp palomet(environment());
        SingleInstance instance(QDBusConnection::sessionBus(), kApplicationName,
                                dir.filePath(QStringLiteral("run")));
        ASSERT_EQ(instance.claim({}), SingleInstance::Outcome::first);
        palomet.setApplicationService(instance.takeService());
        ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));

        QDBusConnection connector =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("connector"));
        const QString text = QStringLiteral("Before the start");
        const QString ticket =
            ActionTickets(groupDirectory())
                .issue(QLatin1String(appactions::reply), {QStringLiteral("200"), text});
        QDBusMessage call = QDBusMessage::createMethodCall(
            kApplicationName, AppBusNames::objectPath(kApplicationName),
            QLatin1String(ApplicationService::interfaceName), QStringLiteral("ActivateAction"));
        call << QStringLiteral("reply")
             << QVariant::fromValue(
                    QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("200"))),
                                 QVariant::fromValue(QDBusVariant(text)),
                                 QVariant::fromValue(QDBusVariant(ticket))})
             << QVariantMap();
        QDBusPendingCall answered = connector.asyncCall(call);
        ASSERT_TRUE(test::runUntil([&] { return answered.isFinished(); }));
        ASSERT_EQ(answered.reply().type(), QDBusMessage::ReplyMessage)
            << answered.reply().errorMessage().toStdString();
        PMAppModel &m = *palomet.model();
        EXPECT_EQ(m.screen(), PMAppModel::Screen::Ready);
        EXPECT_TRUE(m.pendingMessageQueue().empty());

        QTimer::singleShot(0, qApp, [&] { palomet.quit(); });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        ASSERT_EQ(QCoreApplication::exec(), 0);
        ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
        EXPECT_EQ(m.pendingMessageQueue().front().text, text);
        EXPECT_TRUE(m.pendingMessageQueue().front().quickReply);
        EXPECT_TRUE(factory->lastMade()->sentRequests.empty());
        QDBusConnection::disconnectFromBus(QStringLiteral("connector"));
    }
    test::settleEvents(20);
}

} // namespace
} // namespace palomet
