// The application without its window: closing into the background, showing the window again,
// quitting, the tray entry, and the desktop's requests over the application's bus name.
#include "PalometApp.h"

#include "QuitGate.h"
#include "TrayEntry.h"

#include "ActionTickets.h"
#include "AppActionRequest.h"
#include "Preferences.h"
#include "WindowActivation.h"
#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/FreedMemory.h"
#include "services/GuiActiveStateProvider.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

QString refusalLine(const QString &action)
{
    const QString what = action == QLatin1String(appactions::reply) ? QStringLiteral("Quick reply")
                         : action == QLatin1String(appactions::openConversation)
                             ? QStringLiteral("Opening a conversation")
                             : QStringLiteral("Push news");
    return what + QStringLiteral(" over the bus refused: it does not come from the push "
                                 "connector");
}

QCoro::Task<void> openConversationOf(QPointer<PMAppModel> model, QString conversationID)
{
    if (model)
        co_await model->selectConversation(std::move(conversationID));
}

QCoro::Task<void> refreshAfterPush(QPointer<PMAppModel> model)
{
    if (model)
        co_await model->refreshConversationsAndNotify();
}

} // namespace

void PalometApp::setUpBackground()
{
    // The application ends through quit() (or a closed window when it does not keep running),
    // never because its last window was hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Qt closes every window before it quits, and a quit whose close is refused is called off:
    // any quit, not only File > Quit, has to be known before the window's close is asked.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    connect(m_model.get(), &PMAppModel::sessionInvalidated, this, [this]() {
        if (!m_quitting && isInBackground())
            detach(tellOfTheSignOut(), "signed-out notice");
    });
    m_tray = std::make_unique<TrayEntry>(this, m_engine.get(), m_model->conversationList(),
                                         QDBusConnection::sessionBus());
    m_tray->setWanted(keepsRunningWhenClosed());
    if (m_environment.defaults) {
        connect(m_environment.defaults.get(), &Preferences::valueChanged, this,
                [this](const QString &key) {
                    if (key == QLatin1String(keepRunningKey))
                        m_tray->setWanted(keepsRunningWhenClosed());
                });
    }
}

bool PalometApp::keepsRunningWhenClosed() const
{
    if (!m_environment.defaults)
        return true;
    const QVariant value = m_environment.defaults->value(QLatin1String(keepRunningKey));
    return !value.isValid() || value.toBool();
}

bool PalometApp::isInBackground() const
{
    return !m_window || !m_window->isVisible();
}

bool PalometApp::closeToBackground()
{
    if (m_quitting)
        return false;
    // Only a paired session has anything to do without the window; the welcome and pairing
    // screens (and the demo) end with it.
    if (keepsRunningWhenClosed() && m_model->screen() == PMAppModel::Screen::Ready) {
        hideToBackground();
        return true;
    }
    // After the close has run its course: quitting sends every window a close of its own.
    QMetaObject::invokeMethod(this, &PalometApp::quit, Qt::QueuedConnection);
    return false;
}

void PalometApp::hideToBackground()
{
    if (m_quitting || isInBackground())
        return;
    setWindowsHidden(true);
    if (m_window)
        m_window->releaseResources();
    // What the scene gave back stays with the allocator otherwise: a process that spends hours
    // in the background returns it to the system once the release has run.
    FreedMemory::releaseLater(this, std::chrono::milliseconds(0));
    if (!m_tray || !m_tray->isShown())
        detach(tellOnceOfTheBackground(), "background notice");
    Q_EMIT backgroundChanged(true);
}

void PalometApp::setWindowsHidden(bool hidden)
{
    if (hidden) {
        // The settings window and any dialog go with the main window; only the main window
        // comes back.
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (window->isVisible())
                window->hide();
        }
    }
    if (auto *phases = dynamic_cast<GuiActiveStateProvider *>(m_environment.activeState.get()))
        phases->setWindowsHidden(hidden);
}

void PalometApp::showWindow(const QString &activationToken)
{
    if (m_quitting)
        return;
    const bool wasHidden = isInBackground();
    if (!m_window && !makeWindow(false))
        return;
    setWindowsHidden(false);
    bringWindowForward(m_window, activationToken);
    if (wasHidden)
        Q_EMIT backgroundChanged(false);
}

void PalometApp::toggleWindow()
{
    if (m_window && m_window->isVisible() && m_window->isActive() &&
        !(m_window->windowStates() & Qt::WindowMinimized)) {
        hideToBackground();
        return;
    }
    showWindow();
}

void PalometApp::quit()
{
    if (m_quitting) {
        // Qt calls a quit off when a window refuses to close, and by then this one had ended
        // what it runs: the next quit (a termination signal's too) takes it up again. One that
        // waits for work to end goes on by itself.
        if (!m_quitWaiting)
            QCoreApplication::quit();
        return;
    }
    markQuitting();
    // The cache is written on the way out (aboutToQuit), after every window has closed.
    QCoreApplication::quit();
}

void PalometApp::markQuitting()
{
    if (m_quitting)
        return;
    m_quitting = true;
    // A reply typed into a notification from now on is the push connector's to hand to the next
    // Palomet (one that comes to this one is kept for it): this one's event loop ends soon.
    if (m_service)
        m_service->releaseName();
    m_model->beginEnding();
    Q_EMIT quittingChanged();
}

bool PalometApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        markQuitting();
        // Held back until what has to end first has ended (or its time is up): Qt then closes
        // the windows and the event loop ends.
        if (waitsBeforeQuitting())
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool PalometApp::waitsBeforeQuitting()
{
    if (m_quitMayEnd)
        return false;
    if (m_quitWaiting)
        return true;
    QuitGate &gate = QuitGate::instance();
    gate.requestFinish();
    if (!gate.isHeld())
        return false;
    m_quitWaiting = true;
    logInfo(LogCategory::app,
            QStringLiteral("Quitting once the work under way has ended (a voice recording, a "
                           "feedback post)"));
    // From the event loop: the last hold may go inside the work's own signal.
    connect(&gate, &QuitGate::released, this, &PalometApp::endWaitBeforeQuitting,
            Qt::QueuedConnection);
    QPointer<PalometApp> alive(this);
    m_quitWaitTimer =
        m_environment.clock->schedule(m_environment.clock->now() + quitWaitLimit, [alive]() {
            if (!alive)
                return;
            alive->m_quitWaitTimer = 0;
            logError(LogCategory::app, QStringLiteral("Quitting without waiting any longer"));
            alive->m_quitMayEnd = true;
            alive->endWaitBeforeQuitting();
        });
    return true;
}

void PalometApp::endWaitBeforeQuitting()
{
    // A hold taken as the last one went (the recording handed over to be kept) is waited for too.
    if (!m_quitWaiting || (!m_quitMayEnd && QuitGate::instance().isHeld()))
        return;
    m_quitWaiting = false;
    m_quitMayEnd = true;
    disconnect(&QuitGate::instance(), &QuitGate::released, this,
               &PalometApp::endWaitBeforeQuitting);
    if (m_quitWaitTimer != 0)
        m_environment.clock->cancel(m_quitWaitTimer);
    m_quitWaitTimer = 0;
    QCoreApplication::quit();
}

QCoro::Task<void> PalometApp::tellOnceOfTheBackground()
{
    const std::shared_ptr<Preferences> defaults = m_environment.defaults;
    const std::shared_ptr<NotificationCenter> center = m_environment.notificationCenter;
    if (!defaults || !center || defaults->boolValue(QLatin1String(backgroundNoticeShownKey)))
        co_return;
    // Told once per installation: the mark is set before the notification is out, so that two
    // closes in a row do not both post it; a failed post takes the mark back.
    defaults->setValue(QLatin1String(backgroundNoticeShownKey), true);
    NotificationRequest request;
    request.identifier = QStringLiteral("palomet-keeps-running");
    request.content.title = QStringLiteral("Palomet keeps running");
    request.content.body = QStringLiteral("New messages are still notified while the window is "
                                          "closed. File > Quit ends Palomet.");
    try {
        co_await center->add(request);
    } catch (const NotificationError &error) {
        defaults->remove(QLatin1String(backgroundNoticeShownKey));
        logError(LogCategory::app,
                 QStringLiteral("The note that Palomet keeps running was not shown: ") +
                     QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> PalometApp::tellOfTheSignOut()
{
    const std::shared_ptr<NotificationCenter> center = m_environment.notificationCenter;
    if (!center)
        co_return;
    // One notice however often the ended session is told so: each replaces the one before.
    NotificationRequest request;
    request.identifier = QStringLiteral("palomet-signed-out");
    request.content.title = QStringLiteral("Palomet");
    request.content.body = QStringLiteral("Palomet was signed out. Pair your phone again.");
    try {
        co_await center->add(request);
    } catch (const NotificationError &error) {
        logError(LogCategory::app, QStringLiteral("The sign-out notice was not shown: ") +
                                       QString::fromUtf8(error.what()));
    }
}

bool PalometApp::hasNothingToDoInBackground() const
{
    // The welcome screen is only ever set by a start without stored credentials.
    return m_startMode == StartMode::inBackground && isInBackground() && !m_quitting &&
           m_repliesUnderWay == 0 && m_actionsUnderWay == 0 &&
           m_model->screen() == PMAppModel::Screen::Welcome;
}

void PalometApp::endUnlessAskedFor()
{
    const auto endIfStillIdle = [this]() {
        if (!hasNothingToDoInBackground())
            return;
        logInfo(LogCategory::app, QStringLiteral("Started in the background without a paired "
                                                 "phone: nothing to do, quitting"));
        quit();
    };
    if (!m_service || !m_service->bus().isConnected()) {
        endIfStillIdle();
        return;
    }
    // Started by the bus, Palomet owes an answer to the call that started it (the menu entry's
    // Activate, a notification's action). The bus sent it on as soon as the name was Palomet's,
    // before it reads any later message of Palomet's: the answer to a question asked now comes
    // after that call, which has been handled by then.
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto *answer = new QDBusPendingCallWatcher(m_service->bus().asyncCall(question), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [endIfStillIdle](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                endIfStillIdle();
            });
}

// --- the desktop's requests ------------------------------------------------------------------

void PalometApp::setApplicationService(std::unique_ptr<ApplicationService> service)
{
    m_service = std::move(service);
    if (!m_service)
        return;
    if (const std::optional<QString> shared =
            m_environment.sharedGroup ? m_environment.sharedGroup->directory() : std::nullopt)
        m_tickets = std::make_shared<ActionTickets>(*shared);
    registerActions();
}

void PalometApp::registerActions()
{
    connect(m_service.get(), &ApplicationService::activationRequested, this,
            [this](const QString &token) { showWindow(token); });
    QPointer<PalometApp> self(this);
    for (const char *action :
         {appactions::openConversation, appactions::reply, appactions::pushReceived}) {
        const QString name = QLatin1String(action);
        m_service->setActionHandler(name, [self, name](ApplicationService::ActionCall call) {
            return runAction(self, name, std::move(call));
        });
    }
}

QCoro::Task<ApplicationService::ActionAnswer>
PalometApp::runAction(QPointer<PalometApp> self, QString action,
                      ApplicationService::ActionCall call)
{
    using Answer = ApplicationService::ActionAnswer;
    const std::optional<AppActionRequest> request =
        AppActionRequest::fromParameters(action, call.parameters);
    if (!self || !request)
        co_return Answer::wrongParameters;
    // Under way from its arrival until it has done what it asks (or been refused): a start by
    // the bus for it does not end meanwhile as one with nothing to do.
    struct UnderWay
    {
        QPointer<PalometApp> app;
        explicit UnderWay(QPointer<PalometApp> a) : app(std::move(a)) { ++app->m_actionsUnderWay; }
        ~UnderWay()
        {
            if (app && --app->m_actionsUnderWay == 0 && app->m_modelStarted &&
                app->hasNothingToDoInBackground())
                app->endUnlessAskedFor();
        }
    } underWay(self);
    // Each acts in the user's name (a reply goes out, an opened conversation is marked read on
    // the phone, a refresh asks the phone): only the push connector, which showed the
    // notification, may ask, and its ticket for this very call proves it.
    const std::shared_ptr<ActionTickets> tickets = self->m_tickets;
    bool fromConnector = false;
    if (tickets) {
        const AppActionRequest asked = *request;
        QFuture<bool> redeeming = QtConcurrent::run([tickets, asked]() {
            return tickets->redeem(asked.ticket, asked.action, asked.provenParameters());
        });
        fromConnector = co_await redeeming;
    }
    if (!self)
        co_return Answer::refused;
    if (!fromConnector) {
        logError(LogCategory::app, refusalLine(action));
        co_return Answer::refused;
    }
    if (action == QLatin1String(appactions::reply))
        self->replyWhenStarted(request->conversationID, request->text);
    else if (action == QLatin1String(appactions::openConversation))
        self->openConversation(request->conversationID,
                               ApplicationService::activationToken(call.platformData));
    else
        self->refreshForPush();
    co_return Answer::done;
}

void PalometApp::refreshForPush()
{
    // Before the model has started, its own start fetches the list the push announced.
    if (m_modelStarted) {
        QPointer<PMAppModel> model(m_model.get());
        detach(refreshAfterPush(model), "refresh after a push");
    }
}

void PalometApp::openConversation(const QString &conversationID, const QString &activationToken)
{
    showWindow(activationToken);
    if (conversationID.isEmpty())
        return;
    // As a click on a notification: the conversation opens once the model has started (a
    // start by the bus for this very request comes before that).
    QPointer<PMAppModel> model(m_model.get());
    if (m_modelStarted) {
        detach(openConversationOf(model, conversationID), "open conversation");
    } else {
        connect(
            this, &PalometApp::modelStarted, this,
            [model, conversationID]() {
                detach(openConversationOf(model, conversationID), "open conversation");
            },
            Qt::SingleShotConnection);
    }
}

void PalometApp::replyWhenStarted(const QString &conversationID, const QString &text)
{
    QPointer<PalometApp> alive(this);
    if (m_quitting) {
        // Taken, so it is not lost with this process: the next start sends it.
        m_model->keepQuickReply(text, conversationID);
    } else if (m_modelStarted) {
        detach(sendReply(alive, conversationID, text), "quick reply");
    } else {
        // Started for this reply: it goes out once the stored session is connected, or waits
        // for the next start when Palomet ends before.
        auto handled = std::make_shared<bool>(false);
        connect(
            this, &PalometApp::modelStarted, this,
            [alive, conversationID, text, handled]() {
                if (!std::exchange(*handled, true))
                    detach(sendReply(alive, conversationID, text), "quick reply");
            },
            Qt::SingleShotConnection);
        connect(
            this, &PalometApp::quittingChanged, this,
            [this, conversationID, text, handled]() {
                if (!std::exchange(*handled, true))
                    m_model->keepQuickReply(text, conversationID);
            },
            Qt::SingleShotConnection);
    }
}

QCoro::Task<void> PalometApp::sendReply(QPointer<PalometApp> app, QString conversationID,
                                        QString text)
{
    if (!app)
        co_return;
    ++app->m_repliesUnderWay;
    // The same path as a reply typed into a notification.
    NotificationResponse response;
    response.actionIdentifier = QLatin1String(PMNotificationDelegate::replyActionIdentifier);
    response.userText = std::move(text);
    response.content.conversationID = std::move(conversationID);
    co_await app->m_model->notificationDelegate()->didReceive(std::move(response));
    if (!app || !app->m_model)
        co_return;
    --app->m_repliesUnderWay;
    // Nobody asked for the window, and the user does not keep Palomet running without one, or
    // there is no paired phone to keep running for.
    if (app->m_repliesUnderWay == 0 && app->isInBackground() &&
        (!app->keepsRunningWhenClosed() || app->hasNothingToDoInBackground()))
        app->quit();
}

} // namespace palomet
