// The event pipe's model side: opening the stream, the event loop and the dispatch of each
// protocol event to the state and the flows it changes.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Spawn.h"
#include "services/AppLog.h"

namespace palomet {

namespace {

// Lines go out at error level whatever the event's gravity; only the drop notice in handleEvent is
// logged as information.
void logEvent(const QString &message)
{
    logError(LogCategory::events, message);
}

} // namespace

// Opens the stream and starts the loop that feeds its events to handleEvent. The loop runs
// detached, with nothing here waiting for it, so both callbacks reach the model through a QPointer
// and never through a bare this.
void PMAppModel::openEventPipe()
{
    // The stream is kept as a member as well as handed to the loop: postOpenMessagesSave reads its
    // buffered() to tell whether a burst of events is still going on.
    m_eventStream = m_eventHandler->openStream(PMEventStream::defaultCapacity, m_environment.clock);
    m_eventLoopStarted = true;
    QPointer<PMAppModel> alive(this);
    detach(runEventLoop(
               m_eventStream,
               [alive](PMEventEnvelope envelope) -> QCoro::Task<void> {
                   if (alive)
                       co_await alive->handleEvent(std::move(envelope.event),
                                                   envelope.clientGeneration);
               },
               [alive]() { return !alive.isNull(); }),
           "event loop");
}

// Filters by the client generation stamped on the envelope, then dispatches. With the model at
// generation 3, an event stamped 2 is dropped, while one stamped 3, or 0 (which skips the check),
// is dispatched.
QCoro::Task<void> PMAppModel::handleEvent(GMEvent event, std::uint64_t clientGeneration)
{
    // Read before the event is moved into dispatchEvent, because the signal at the end still needs
    // it.
    const GMEvent::Kind kind = event.kind();
    QPointer<PMAppModel> alive(this);
    // An event of a client the model no longer holds (a pairing replaced it, a logout or an
    // invalidation let it go) belongs to no session the user sees: its 401 would end the new
    // session, its pairing or its messages would land in it.
    if (clientGeneration != 0 && clientGeneration != m_clientGeneration) {
        logInfo(LogCategory::events, QStringLiteral("Event of a replaced client dropped kind=") +
                                         QLatin1String(event.name()));
    } else {
        co_await dispatchEvent(std::move(event));
    }
    // The dispatch can wait a long time (completing a pairing sleeps for two seconds), and the
    // model may be gone afterwards. The signal is emitted for dropped events too, so it tells that
    // an event is done with, not that it changed anything.
    if (alive)
        Q_EMIT eventDispatched(int(kind), clientGeneration);
}

QCoro::Task<void> PMAppModel::dispatchEvent(GMEvent event)
{
    const QString reconnecting = QStringLiteral("Reconnecting...");
    // A client that is not logged in is a pairing in progress: its long poll retries by itself,
    // and a reconnect would stop the very poll the phone's scan arrives on.
    const auto sessionToReconnect = [this]() { return m_client && m_client->isLoggedIn(); };

    switch (event.kind()) {
    case GMEvent::Kind::qrCode: {
        // During a Gaia pairing a QR code would replace nothing the user is waiting for, so
        // neither the address nor the screen changes.
        if (m_isGaiaPairing)
            break;
        setPairingQRCodeURL(event.get<GMEvent::QrCode>()->url);
        // Only NeedsPairing moves on to Pairing. A further code that comes while Pairing is
        // already shown just replaces the address.
        if (m_screen == Screen::NeedsPairing)
            setScreen(Screen::Pairing);
        break;
    }
    case GMEvent::Kind::gaiaPairingEmoji:
        setGaiaPairingEmoji(event.get<GMEvent::GaiaPairingEmoji>()->emoji);
        break;
    case GMEvent::Kind::pairSuccessful:
        // The generation is taken before the flow first waits; completePairing compares it with
        // the model's after each wait to notice that another session has taken over.
        co_await completePairing(event.get<GMEvent::PairSuccessful>()->phoneID, m_clientGeneration);
        break;
    case GMEvent::Kind::listenFatalError: {
        const QString error = describeError(event.get<GMEvent::ListenFatalError>()->error);
        if (sessionToReconnect()) {
            scheduleReconnect(reconnecting, false, 1.0);
            setConnectionStatusText(reconnecting);
        }
        logEvent(QStringLiteral("Event listenFatalError: ") + error);
        break;
    }
    case GMEvent::Kind::listenTemporaryError: {
        const QString error = describeError(event.get<GMEvent::ListenTemporaryError>()->error);
        // Without a logged-in client the error is only logged: the status text stays as the
        // pairing set it.
        if (!sessionToReconnect()) {
            logEvent(QStringLiteral("Event listenTemporaryError: ") + error);
            break;
        }
        setConnectionStatusText(reconnecting);
        logEvent(QStringLiteral("Event listenTemporaryError: ") + error);
        scheduleReconnect(reconnecting, false, 1.0);
        break;
    }
    // Only reported, with no reconnect scheduled from here. A count of 3 shows as "Ping failed
    // (3x): " followed by the error.
    case GMEvent::Kind::pingFailed: {
        const auto &failed = std::get<GMEvent::PingFailed>(event.value());
        const QString error = describeError(failed.error);
        const QString count = QString::number(failed.count);
        setConnectionStatusText(QStringLiteral("Ping failed (") + count + QStringLiteral("x): ") +
                                error);
        logEvent(QStringLiteral("Event pingFailed count=") + count + QStringLiteral(" err=") +
                 error);
        break;
    }
    case GMEvent::Kind::message: {
        // A mutable reference, so that the message can be moved out rather than copied. It points
        // into this coroutine's own event parameter, which lives until the awaited handler is
        // finished.
        GMEvent::Message &incoming = std::get<GMEvent::Message>(event.value());
        co_await handleMessageEvent(std::move(incoming.message), incoming.isOld);
        break;
    }
    case GMEvent::Kind::typing:
        handleTypingEvent(event.get<GMEvent::Typing>()->data);
        break;
    case GMEvent::Kind::conversation:
        co_await upsertConversation(event.get<GMEvent::Conversation>()->conversation);
        break;
    case GMEvent::Kind::settings:
        setPhoneSettings(event.get<GMEvent::Settings>()->settings);
        break;
    case GMEvent::Kind::requestError:
        logEvent(QStringLiteral("Event requestError action=") +
                 event.get<GMEvent::RequestError>()->info.action);
        break;
    case GMEvent::Kind::httpError: {
        const HTTPErrorInfo &info = event.get<GMEvent::HttpError>()->info;
        const QString status = QString::number(info.statusCode);
        // Only these two statuses end the session; another one, such as 500, is logged and leaves
        // the session and the connection status alone.
        if (info.statusCode == 401 || info.statusCode == 403) {
            co_await invalidateSession(QStringLiteral("Authentication failed (") + status +
                                       QStringLiteral("). Pair your phone again."));
        } else {
            logEvent(QStringLiteral("Event httpError action=") + info.action +
                     QStringLiteral(" status=") + status);
        }
        break;
    }
    case GMEvent::Kind::authTokenRefreshed:
        co_await persistRefreshedCredentials();
        break;
    case GMEvent::Kind::gaiaLoggedOut: {
        QPointer<PMAppModel> alive(this);
        co_await invalidateSession(
            QStringLiteral("Google account session ended. Pair your phone again."));
        if (alive)
            logEvent(QStringLiteral("Event gaiaLoggedOut"));
        break;
    }
    // Also clears the error message, whichever flow set it; phoneRespondingAgain below restores
    // the status text only.
    case GMEvent::Kind::listenRecovered:
        setConnectionStatusText(QStringLiteral("Connected"));
        setErrorMessage(std::nullopt);
        break;
    case GMEvent::Kind::phoneNotResponding:
        setConnectionStatusText(QStringLiteral("Phone not responding"));
        logEvent(QStringLiteral("Event phoneNotResponding"));
        break;
    case GMEvent::Kind::phoneRespondingAgain:
        setConnectionStatusText(QStringLiteral("Connected"));
        break;
    // Nothing to do for these, though handleEvent still announces them. They are listed instead of
    // covered by a default, so a compiler that warns about unhandled enumerators can point out a
    // newly added kind.
    case GMEvent::Kind::browserActive:
    case GMEvent::Kind::userAlert:
    case GMEvent::Kind::accountChange:
    case GMEvent::Kind::noDataReceived:
        break;
    }
}

} // namespace palomet
