// Palomet with its window closed, end to end: the real window and model with the live client
// against the fake service and simulated phone, notifications through a fake notification server
// and the desktop's requests through the application's bus name, all on a private session bus.
#include "../SessionE2ESupport.h"
#include "../ui/LateVoiceCapture.h"
#include "../ui/WindowTestSupport.h"

#include "ActionTickets.h"
#include "FakeNotificationServer.h"
#include "FreedesktopNotificationCenter.h"
#include "PalometApp.h"
#include "SingleInstance.h"
#include "TrayEntry.h"
#include "async/EventLoop.h"
#include "conversations/VoiceCapture.h"
#include "conversations/VoiceRecorder.h"
#include "services/GuiActiveStateProvider.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLockFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::FakeNotificationServer;

// The recorders of the test's windows record from a LateVoiceCapture until it ends; their
// deadlines run on `deadlines` when given, else on the system's clock.
struct LateMicrophone
{
    explicit LateMicrophone(std::shared_ptr<Clock> deadlines = nullptr)
    {
        ui::VoiceRecorder::Services microphone;
        microphone.hasAudioInput = [] { return true; };
        microphone.makeCapture = [] { return std::make_unique<test::LateVoiceCapture>(); };
        if (deadlines)
            microphone.clock = std::move(deadlines);
        ui::VoiceRecorder::setDefaultServices(microphone);
    }
    ~LateMicrophone() { ui::VoiceRecorder::setDefaultServices({}); }
    LateMicrophone(const LateMicrophone &) = delete;
    LateMicrophone &operator=(const LateMicrophone &) = delete;
};

AppBusNames testBusNames()
{
    AppBusNames names;
    names.application = QStringLiteral("com.corvane.PalometTest");
    names.pushConnector = QStringLiteral("com.corvane.PalometTest.PushConnector");
    return names;
}

class BackgroundLifeTest : public test::WindowTest
{
protected:
    BackgroundLifeTest()
    {
        service = test::startFakeService(clock, adjustEnvironment);
        auto live = adjustEnvironment;
        adjustEnvironment = [this, live](PMAppEnvironment &env) {
            live(env);
            env.notificationCenter = std::make_shared<FreedesktopNotificationCenter>(
                QDBusConnection::sessionBus(), groupDirectory());
            env.busNames = testBusNames();
        };
    }

    void TearDown() override
    {
        if (m_launched && hasApp() && app().model()->client())
            drive(app().model()->client()->disconnect(), 1s);
        test::WindowTest::TearDown();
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

    PalometApp &launchApp()
    {
        m_launched = true;
        return launch();
    }

    // Launches the window with the application's bus name, and pairs from the welcome screen.
    PalometApp &launchAndPair()
    {
        PalometApp &palomet = launchApp();
        SingleInstance instance(QDBusConnection::sessionBus(), testBusNames().application,
                                dir.filePath(QStringLiteral("run")));
        EXPECT_EQ(instance.claim({}), SingleInstance::Outcome::first);
        palomet.setApplicationService(instance.takeService());
        waitForStartup();
        PMAppModel &m = *palomet.model();
        drive(m.start(true));
        auto flow = test::startShared(m.startPairing());
        EXPECT_TRUE(runUntil([&] { return flow->done && !m.pairingQRCodeURLText().isEmpty(); }));
        EXPECT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        service->phone().scanQrCode(m.pairingQRCodeURLText());
        EXPECT_TRUE(runUntil([&] {
            return m.screen() == PMAppModel::Screen::Ready &&
                   m.connectionStatusText() == QStringLiteral("Connected") &&
                   m.conversations().size() == 3;
        })) << m.errorMessageText().toStdString();
        settle(m);
        return palomet;
    }

    // The pairing's or the start's follow-ups (the newest conversation's messages, the push
    // registration) have run: nothing is left in flight when a test ends the application.
    void settle(PMAppModel &m)
    {
        EXPECT_TRUE(runUntil([&] { return !m.messages().empty(); }));
        advance(2s);
    }

    static std::string latestIn(PMAppModel &m, const char *conversationID)
    {
        const auto *conversation = m.conversationList()->find(QLatin1String(conversationID));
        return conversation ? conversation->latestmessage().displaycontent() : std::string();
    }

    ScenePhase phase() { return app().model()->environment().activeState->phase(); }

    // Pairs a model of its own with the phone, as an earlier run of Palomet did: the stored
    // session is what the next start finds.
    void pairEarlier()
    {
        PMAppModel earlier(environment());
        drive(earlier.start(true));
        auto flow = test::startShared(earlier.startPairing());
        ASSERT_TRUE(runUntil([&] { return flow->done && earlier.hasPairingQRCodeURL(); }));
        ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        service->phone().scanQrCode(earlier.pairingQRCodeURLText());
        ASSERT_TRUE(runUntil([&] {
            return earlier.connectionStatusText() == QStringLiteral("Connected") &&
                   earlier.conversations().size() == 3;
        }));
        settle(earlier);
        drive(earlier.client()->disconnect(), 1s);
    }

    // A call of the application interface from another client of the bus, as the desktop or a
    // second launch makes it; `caller` names the connection (one that owns the push
    // connector's name is the push connector).
    QDBusMessage callApplication(const QString &method, const QVariantList &arguments,
                                 const QString &caller = QStringLiteral("desktop"))
    {
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, caller);
        QDBusMessage call = QDBusMessage::createMethodCall(
            testBusNames().application, AppBusNames::objectPath(testBusNames().application),
            QLatin1String(ApplicationService::interfaceName), method);
        call.setArguments(arguments);
        QDBusPendingCall pending = other.asyncCall(call);
        EXPECT_TRUE(test::runUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    QDBusMessage activateAction(const QString &action, const QVariantList &parameters,
                                const QVariantMap &platformData = {},
                                const QString &caller = QStringLiteral("desktop"))
    {
        QVariantList wrapped;
        for (const QVariant &parameter : parameters)
            wrapped.append(QVariant::fromValue(QDBusVariant(parameter)));
        return callApplication(QStringLiteral("ActivateAction"),
                               {action, QVariant::fromValue(wrapped), platformData}, caller);
    }
    // A connection that owns the push connector's name, as anyone on the bus may while no
    // connector runs.
    QString holderOfTheConnectorsName()
    {
        QDBusConnection connector = QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("connector-name-holder"));
        EXPECT_TRUE(connector.registerService(testBusNames().pushConnector));
        return QStringLiteral("connector-name-holder");
    }
    // The ticket the push connector records for a call just before it makes it.
    QString ticketFor(const char *action, const QStringList &parameters)
    {
        return ActionTickets(groupDirectory()).issue(QLatin1String(action), parameters);
    }

    QString replyTextsSent()
    {
        QString texts;
        for (const auto &rpc : service->phone().receivedRpcs(rpc::SEND_MESSAGE)) {
            const auto request = rpc.payloadAs<client::SendMessageRequest>();
            for (const auto &part : request.messagepayload().messageinfo())
                texts += QString::fromStdString(part.messagecontent().content()) + u'|';
        }
        return texts;
    }

    // Closes the window while the event loop runs; true when that ended the application.
    bool closingQuits()
    {
        QTimer::singleShot(0, window(), [this]() { window()->close(); });
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        return QCoreApplication::exec() == 0 && app().isQuitting();
    }

    // QCoreApplication::quit() while the event loop runs; true when that ended the application.
    bool quitEnds()
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
        return QCoreApplication::exec() == 0 && app().isQuitting();
    }

    FakeNotificationServer notifications;
    std::unique_ptr<fakes::FakeService> service;
    bool m_launched = false;
};

TEST_F(BackgroundLifeTest, AClosedWindowKeepsTheSessionNotifiesRepliesAndComesBackAsItWas)
{
    ASSERT_TRUE(notifications.isRunning());
    // This installation was told before that Palomet keeps running (see the test below).
    defaults->setValue(QLatin1String(PalometApp::backgroundNoticeShownKey), true);
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    m.setBackgroundSyncEnabled(true);

    // The user reads Alice's conversation and starts a reply there.
    drive(m.selectConversation(QStringLiteral("100")));
    QQuickItem *composer = item(QStringLiteral("composerBar"));
    ASSERT_NE(composer, nullptr);
    composer->setProperty("text", QStringLiteral("Half a thought"));
    QQuickItem *list = item(QStringLiteral("messageList"));
    ASSERT_NE(list, nullptr);
    const double contentY = list->property("contentY").toDouble();

    // Ctrl+W closes the window: it hides, the model hears of the background, the session stays.
    m.tasks().backgroundSyncScheduler.cancel();
    QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    EXPECT_TRUE(palomet.isInBackground());
    EXPECT_EQ(phase(), ScenePhase::background);
    EXPECT_TRUE(m.tasks().backgroundSyncScheduler.isRunning());
    advance(2min);
    EXPECT_EQ(service->openStreamCount(), 1);
    EXPECT_TRUE(m.client() && m.client()->isConnected());

    // A text from Bob: notified, with a reply field; the reply goes out to the phone.
    service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Are you coming?"));
    ASSERT_TRUE(notifications.waitForNotifyCount(1)) << "no notification";
    const test::NotifyCall notified = notifications.notifyCalls().first();
    EXPECT_EQ(notified.body, QStringLiteral("Are you coming?"));
    EXPECT_TRUE(notified.actions.contains(QStringLiteral("inline-reply")));
    notifications.reply(notified.id, QStringLiteral("  On my way  "));
    ASSERT_TRUE(runUntil([&] { return replyTextsSent().contains(QStringLiteral("On my way|")); }))
        << replyTextsSent().toStdString();
    EXPECT_TRUE(runUntil([&] { return latestIn(m, "200") == "On my way"; }));
    EXPECT_FALSE(window()->isVisible());

    // The menu entry (Activate): the window as it was left.
    const QDBusMessage activated = callApplication(
        QStringLiteral("Activate"),
        {QVariantMap{{QStringLiteral("activation-token"), QStringLiteral("menu-token")}}});
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible() && window()->isActive(); }));
    EXPECT_FALSE(palomet.isInBackground());
    EXPECT_EQ(m.selectedConversationIDText(), QStringLiteral("100"));
    EXPECT_EQ(composer, item(QStringLiteral("composerBar")));
    EXPECT_EQ(composer->property("text").toString(), QStringLiteral("Half a thought"));
    EXPECT_EQ(list->property("contentY").toDouble(), contentY);
    EXPECT_NE(phase(), ScenePhase::background);

    // Closed again; a click on Bob's notification shows the window at his conversation.
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Call me"));
    ASSERT_TRUE(notifications.waitForNotifyCount(2));
    notifications.clickWithActivationToken(notifications.notifyCalls().last().id,
                                           QStringLiteral("click-token"));
    ASSERT_TRUE(runUntil([&] {
        return window()->isVisible() && m.selectedConversationIDText() == QStringLiteral("200");
    }));

    // Ctrl+Q ends the application, with the list's last change written out on the way.
    service->phone().receiveText(QStringLiteral("300"), QStringLiteral("Rope is packed"));
    ASSERT_TRUE(test::runUntil([&] {
        const auto *climbing = m.conversationList()->find(QStringLiteral("300"));
        return climbing && climbing->latestmessage().displaycontent() == "Rope is packed";
    }));
    QTimer::singleShot(0, window(),
                       [this]() { QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(test::eventWaitLimitMs, qApp, []() { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(palomet.isQuitting());
    auto cache = PMCacheStore::create(storageDirectory() + QStringLiteral("/Cache"), clock);
    const std::optional<ConversationList> written = test::await(cache->loadConversations());
    ASSERT_TRUE(written);
    bool found = false;
    for (const auto &conversation : *written)
        found = found || conversation.latestmessage().displaycontent() == "Rope is packed";
    EXPECT_TRUE(found) << "the last change was not written";
}

// The actions the push connector asks for act in the user's name: a conversation opens (which
// marks it read on the phone), a reply goes out. They are taken with the connector's ticket for
// that very call only: not from whoever holds the connector's bus name, not twice, not for
// another conversation or text.
TEST_F(BackgroundLifeTest, ActionsActOnlyWithThePushConnectorsTicketForTheCall)
{
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    const QString accessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString stranger = holderOfTheConnectorsName();

    const QString forOther = ticketFor(appactions::openConversation, {QStringLiteral("200")});
    const struct
    {
        const char *name;
        QVariantList parameters;
    } refusedOpens[] = {
        {"no ticket", {QStringLiteral("300"), QString()}},
        {"a made-up ticket", {QStringLiteral("300"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA")}},
        {"another conversation's ticket", {QStringLiteral("300"), forOther}},
        {"a ticket used up by that refusal", {QStringLiteral("200"), forOther}},
    };
    for (const auto &c : refusedOpens) {
        SCOPED_TRACE(c.name);
        const QDBusMessage answer =
            activateAction(QStringLiteral("open-conversation"), c.parameters, {}, stranger);
        EXPECT_EQ(answer.errorName(), accessDenied);
    }
    EXPECT_EQ(
        activateAction(QStringLiteral("open-conversation"), {QStringLiteral("300")}).errorName(),
        QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_FALSE(window()->isVisible());

    const QString open = ticketFor(appactions::openConversation, {QStringLiteral("300")});
    QDBusMessage answer = activateAction(
        QStringLiteral("open-conversation"), {QStringLiteral("300"), open},
        {{QStringLiteral("activation-token"), QStringLiteral("from-the-notification")}});
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    ASSERT_TRUE(runUntil([&] {
        return window()->isVisible() && m.selectedConversationIDText() == QStringLiteral("300");
    }));
    answer = activateAction(QStringLiteral("open-conversation"), {QStringLiteral("300"), open});
    EXPECT_EQ(answer.errorName(), accessDenied) << "a ticket is used once";

    // Replies: the ticket holds the conversation and the text it was made for.
    const QString mine =
        ticketFor(appactions::reply, {QStringLiteral("200"), QStringLiteral("See you there")});
    answer = activateAction(QStringLiteral("reply"),
                            {QStringLiteral("200"), QStringLiteral("Not mine to send"), mine}, {},
                            stranger);
    EXPECT_EQ(answer.errorName(), accessDenied);
    answer =
        activateAction(QStringLiteral("reply"),
                       {QStringLiteral("200"), QStringLiteral("Not mine to send")}, {}, stranger);
    EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Quick reply over the bus refused")), 1);
    const QString again =
        ticketFor(appactions::reply, {QStringLiteral("200"), QStringLiteral("See you there")});
    answer = activateAction(QStringLiteral("reply"),
                            {QStringLiteral("200"), QStringLiteral("See you there"), again});
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    ASSERT_TRUE(runUntil([&] { return !replyTextsSent().isEmpty(); }));
    // The refused ones came first, so they would have gone out first.
    EXPECT_EQ(replyTextsSent(), QStringLiteral("See you there|"));
    // The phone's echo ends the send.
    EXPECT_TRUE(runUntil([&] { return latestIn(m, "200") == "See you there"; }));
    advance(2s);
}

// A push that reaches a running Palomet: the connector says so, and the list is fetched anew.
// Nobody else may make Palomet ask the phone.
TEST_F(BackgroundLifeTest, APushTheConnectorAnnouncesRefreshesTheList)
{
    launchAndPair();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    advance(2s);
    const auto listings = [&] {
        return service->phone().receivedRpcs(rpc::LIST_CONVERSATIONS).size();
    };
    const auto before = listings();

    const QString stranger = holderOfTheConnectorsName();
    QDBusMessage answer = activateAction(QStringLiteral("push-received"),
                                         {QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA")}, {}, stranger);
    EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Push news over the bus refused")), 1);
    answer = activateAction(QStringLiteral("push-received"), {}, {}, stranger);
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    advance(1s);
    EXPECT_EQ(listings(), before);

    answer =
        activateAction(QStringLiteral("push-received"), {ticketFor(appactions::pushReceived, {})});
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    EXPECT_TRUE(runUntil([&] { return listings() > before; }));
    EXPECT_FALSE(window()->isVisible());
    advance(6s);
}

// Started by the bus for a reply (the push connector's notification, Palomet not running): no
// window, the reply goes out once the stored session is connected, and Palomet stays in the
// background, or ends with it sent when it does not keep running without its window.
TEST_F(BackgroundLifeTest, AReplyThatStartsPalometGoesOutOnceConnected)
{
    pairEarlier();
    for (const bool keepRunning : {true, false}) {
        SCOPED_TRACE(keepRunning ? "keeps running" : "quits");
        defaults->setValue(QLatin1String(PalometApp::keepRunningKey), keepRunning);
        {
            PalometApp palomet(environment());
            SingleInstance instance(QDBusConnection::sessionBus(), testBusNames().application,
                                    dir.filePath(QStringLiteral("run")));
            ASSERT_EQ(instance.claim({}), SingleInstance::Outcome::first);
            ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));
            palomet.setApplicationService(instance.takeService());
            // The call the bus started Palomet for is there before its start has run.
            const QString text = keepRunning ? QStringLiteral("First") : QStringLiteral("Second");
            QDBusConnection connector = QDBusConnection::connectToBus(
                QDBusConnection::SessionBus, QStringLiteral("push-connector"));
            connector.registerService(testBusNames().pushConnector);
            QDBusMessage call = QDBusMessage::createMethodCall(
                testBusNames().application, AppBusNames::objectPath(testBusNames().application),
                QLatin1String(ApplicationService::interfaceName), QStringLiteral("ActivateAction"));
            const QString ticket = ticketFor(appactions::reply, {QStringLiteral("200"), text});
            call << QStringLiteral("reply")
                 << QVariant::fromValue(
                        QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("200"))),
                                     QVariant::fromValue(QDBusVariant(text)),
                                     QVariant::fromValue(QDBusVariant(ticket))})
                 << QVariantMap();
            QDBusPendingCall answered = connector.asyncCall(call);
            ASSERT_TRUE(runUntil([&] { return replyTextsSent().contains(text + u'|'); }))
                << replyTextsSent().toStdString();
            // The bus carries Palomet's answer to the connector on its own time.
            ASSERT_TRUE(runUntil([&] { return answered.isFinished(); }));
            EXPECT_EQ(answered.reply().type(), QDBusMessage::ReplyMessage);
            EXPECT_TRUE(
                runUntil([&] { return latestIn(*palomet.model(), "200") == text.toStdString(); }));
            settle(*palomet.model());
            EXPECT_EQ(palomet.window(), nullptr);
            EXPECT_TRUE(palomet.isInBackground());
            EXPECT_EQ(palomet.model()->environment().activeState->phase(), ScenePhase::background);
            if (keepRunning) {
                advance(1min);
                EXPECT_FALSE(palomet.isQuitting());
                EXPECT_EQ(palomet.model()->connectionStatusText(), QStringLiteral("Connected"));
            } else {
                EXPECT_TRUE(runUntil([&] { return palomet.isQuitting(); }));
            }
            drive(palomet.model()->client()->disconnect(), 1s);
            connector.unregisterService(testBusNames().pushConnector);
        }
        test::settleEvents(20);
    }
}

// The phone signs this computer out while the window is closed: nothing on screen would say so,
// and no message is notified any more. One notification says it, and its click shows the window
// on the pairing screen.
TEST_F(BackgroundLifeTest, ASessionEndedInTheBackgroundIsToldAndItsClickShowsTheWindow)
{
    ASSERT_TRUE(notifications.isRunning());
    defaults->setValue(QLatin1String(PalometApp::backgroundNoticeShownKey), true);
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));

    service->phone().unpair();
    ASSERT_TRUE(runUntil([&] { return m.screen() == PMAppModel::Screen::NeedsPairing; }));
    ASSERT_TRUE(notifications.waitForNotifyCount(1));
    const test::NotifyCall told = notifications.notifyCalls().first();
    EXPECT_EQ(told.summary, QStringLiteral("Palomet"));
    EXPECT_EQ(told.body, QStringLiteral("Palomet was signed out. Pair your phone again."));
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(palomet.isQuitting());

    notifications.clickWithActivationToken(told.id, QStringLiteral("t"));
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible(); }));
    EXPECT_EQ(m.screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_TRUE(m.hasErrorMessage());
}

// A voice message being recorded when the window closes: the microphone stops with the window,
// and what was recorded waits above the composer, as a voice message not sent yet.
TEST_F(BackgroundLifeTest, ClosingTheWindowStopsARecordingAndKeepsIt)
{
    defaults->setValue(QLatin1String(PalometApp::backgroundNoticeShownKey), true);
    const LateMicrophone microphone;
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    drive(m.selectConversation(QStringLiteral("100")));
    QQuickItem *view = item(QStringLiteral("conversationDetailView"));
    ASSERT_NE(view, nullptr);
    auto *recorder = view->property("voiceRecorder").value<ui::VoiceRecorder *>();
    ASSERT_NE(recorder, nullptr);
    QMetaObject::invokeMethod(view, "handleVoiceAction");
    ASSERT_TRUE(recorder->isRecording());

    QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    ASSERT_TRUE(test::runUntil([&] { return !recorder->isBusy(); }));
    ASSERT_TRUE(runUntil([&] {
        return m.unsentVoiceRecordingsByConversation().value(QStringLiteral("100")).size() == 1;
    }));
    const QString kept = m.unsentVoiceRecordingsByConversation().value(QStringLiteral("100"))[0];
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("recorded voice"));
    EXPECT_TRUE(service->phone().receivedRpcs(rpc::SEND_MESSAGE).isEmpty());

    palomet.showWindow();
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *bar = item(QStringLiteral("unsentVoiceBar"));
        return window()->isVisible() && bar && bar->isVisible();
    }));
    EXPECT_FALSE(recorder->isBusy());
}

// The conversation's view goes (here: its recorder alone) while the recorder finishes what a
// hidden window stopped: the recording is kept all the same, and nothing stays in the recorder's
// folder.
TEST_F(BackgroundLifeTest, ARecordingIsKeptWhenItsRecorderGoesBeforeItsFileIsFinished)
{
    defaults->setValue(QLatin1String(PalometApp::backgroundNoticeShownKey), true);
    const LateMicrophone microphone(clock);
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    drive(m.selectConversation(QStringLiteral("100")));
    QQuickItem *view = item(QStringLiteral("conversationDetailView"));
    ASSERT_NE(view, nullptr);
    auto *recorder = view->property("voiceRecorder").value<ui::VoiceRecorder *>();
    ASSERT_NE(recorder, nullptr);
    QMetaObject::invokeMethod(view, "handleVoiceAction");
    ASSERT_TRUE(recorder->isRecording());
    const QString recordings = recorder->directory();

    // As hiding the window has it stop.
    recorder->stopAndKeep();
    ASSERT_EQ(recorder->state(), ui::VoiceRecorder::State::Stopping);
    delete recorder;
    ASSERT_TRUE(runUntil([&] {
        // The capture goes once it has stopped, as an event loop of main()'s would have it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m.unsentVoiceRecordingsByConversation().value(QStringLiteral("100")).size() == 1;
    }));
    QFile file(m.unsentVoiceRecordingsByConversation().value(QStringLiteral("100"))[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("recorded voice"));
    EXPECT_TRUE(QDir(recordings).entryList(QDir::Files).isEmpty());
}

// Started in the background (at login) with no paired phone, Palomet has nothing to do: it ends.
// Started by the bus for a call that shows the window (its menu entry), it stays for it.
TEST_F(BackgroundLifeTest, ABackgroundStartWithoutAPairedPhoneEndsUnlessACallNeedsIt)
{
    for (const bool called : {false, true}) {
        SCOPED_TRACE(called ? "started for a call" : "started at login");
        {
            PalometApp palomet(environment());
            SingleInstance instance(QDBusConnection::sessionBus(), testBusNames().application,
                                    dir.filePath(QStringLiteral("run")));
            ASSERT_EQ(instance.claim({}), SingleInstance::Outcome::first);
            ASSERT_TRUE(palomet.load(PalometApp::StartMode::inBackground));
            palomet.setApplicationService(instance.takeService());
            if (called) {
                // The call the bus started Palomet for is there before its start has run.
                QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                        QStringLiteral("desktop"));
                QDBusMessage activate = QDBusMessage::createMethodCall(
                    testBusNames().application, AppBusNames::objectPath(testBusNames().application),
                    QLatin1String(ApplicationService::interfaceName), QStringLiteral("Activate"));
                activate << QVariantMap();
                desktop.asyncCall(activate);
                ASSERT_TRUE(test::runUntil([&] {
                    return palomet.model()->screen() == PMAppModel::Screen::Welcome &&
                           palomet.window() && palomet.window()->isVisible();
                }));
                // A question of this connection's own, asked after Palomet's: its answer comes
                // after the one Palomet waits for before it would end.
                QDBusPendingCall later =
                    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                        QStringLiteral("org.freedesktop.DBus"),
                        QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
                ASSERT_TRUE(test::runUntil([&] { return later.isFinished(); }));
                test::settleEvents(5);
                EXPECT_FALSE(palomet.isQuitting());
                EXPECT_EQ(palomet.model()->screen(), PMAppModel::Screen::Welcome);
            } else {
                EXPECT_TRUE(test::runUntil([&] { return palomet.isQuitting(); }));
                EXPECT_EQ(palomet.window(), nullptr);
            }
        }
        test::settleEvents(20);
    }
}

// Without a session there is nothing to keep: closing quits, as it did before.
TEST_F(BackgroundLifeTest, OnTheWelcomeScreenClosingQuits)
{
    launchApp();
    waitForStartup();
    ASSERT_EQ(app().model()->screen(), PMAppModel::Screen::Welcome);
    EXPECT_TRUE(closingQuits());
}

TEST_F(BackgroundLifeTest, WithKeepRunningOffClosingQuitsAPairedSessionToo)
{
    launchAndPair();
    defaults->setValue(QLatin1String(PalometApp::keepRunningKey), false);
    EXPECT_TRUE(closingQuits());
}

// A quit that comes from outside File > Quit (QCoreApplication::quit(), as a benchmark's child
// or the desktop's end of the session asks for it) ends a paired Palomet too, its window shown
// or closed into the background: Qt closes every window first, and a refused close would call
// the quit off.
TEST_F(BackgroundLifeTest, AnyQuitOfTheApplicationEndsAPairedSessionWithItsWindowShown)
{
    launchAndPair();
    EXPECT_TRUE(quitEnds());
}

TEST_F(BackgroundLifeTest, AnyQuitOfTheApplicationEndsAPairedSessionInTheBackground)
{
    launchAndPair();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    EXPECT_TRUE(quitEnds());
}

// Once the application object is gone, no task of it is left waiting for a turn of the event
// loop that never comes (its frame would be lost): its end lets them run, and each finds its
// owner gone.
TEST_F(BackgroundLifeTest, AfterItsEndNoTaskOfTheApplicationWaitsForTheEventLoop)
{
    launchAndPair();
    ASSERT_TRUE(quitEnds());
    endApp();
    EXPECT_EQ(pendingEventLoopPosts(), 0);
}

// Where the desktop shows no tray, the first close into the background says once that Palomet
// keeps running; never again in this installation.
TEST_F(BackgroundLifeTest, WithoutATrayTheFirstCloseSaysOnceThatPalometKeepsRunning)
{
    ASSERT_TRUE(notifications.isRunning());
    PalometApp &palomet = launchAndPair();
    ASSERT_FALSE(palomet.tray()->isShown());
    window()->close();
    ASSERT_TRUE(notifications.waitForNotifyCount(1));
    const test::NotifyCall told = notifications.notifyCalls().first();
    EXPECT_EQ(told.summary, QStringLiteral("Palomet keeps running"));
    // The server reads bodies as markup.
    EXPECT_TRUE(told.body.contains(QStringLiteral("File &gt; Quit"))) << told.body.toStdString();

    // Its click brings the window back.
    notifications.clickWithActivationToken(told.id, QStringLiteral("t"));
    ASSERT_TRUE(test::runUntil([&] { return window()->isVisible(); }));
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    palomet.showWindow();
    window()->close();
    // A later event to bound the wait: a message's notification comes after any notice would.
    service->phone().receiveText(QStringLiteral("200"), QStringLiteral("ping"));
    ASSERT_TRUE(notifications.waitForNotifyCount(2));
    EXPECT_EQ(notifications.notifyCalls().last().body, QStringLiteral("ping"));
    EXPECT_TRUE(defaults->boolValue(QLatin1String(PalometApp::backgroundNoticeShownKey)));
}

// A program stuck on a stalled disk holds the tickets' lock: a reply that comes with its ticket
// meanwhile is refused (the push connector then says that it was not sent), and its ticket is
// not used up; once the lock is free, the same call is taken.
TEST_F(BackgroundLifeTest, AReplyIsRefusedWhileItsTicketCannotBeRedeemedAndTakenOnceItCan)
{
    PalometApp &palomet = launchAndPair();
    PMAppModel &m = *palomet.model();
    window()->close();
    ASSERT_TRUE(test::runUntil([&] { return !window()->isVisible(); }));
    const QString text = QStringLiteral("See you there");
    const QString ticket = ticketFor(appactions::reply, {QStringLiteral("200"), text});
    ASSERT_FALSE(ticket.isEmpty());

    QLockFile stuck(QDir(groupDirectory()).filePath(QStringLiteral("action_tickets.lock")));
    ASSERT_TRUE(stuck.tryLock(0));
    QDBusMessage answer =
        activateAction(QStringLiteral("reply"), {QStringLiteral("200"), text, ticket});
    EXPECT_EQ(answer.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    advance(2s);
    EXPECT_EQ(replyTextsSent(), QString());
    stuck.unlock();

    answer = activateAction(QStringLiteral("reply"), {QStringLiteral("200"), text, ticket});
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    ASSERT_TRUE(runUntil([&] { return !replyTextsSent().isEmpty(); }));
    EXPECT_EQ(replyTextsSent(), text + u'|');
    EXPECT_TRUE(runUntil([&] { return latestIn(m, "200") == text.toStdString(); }));
    advance(2s);
}

} // namespace
} // namespace palomet
