// The pairing flows: QR code and Google account, each with a fresh client, and their cancel.
// A flow ends on the model's side when the phone's pairSuccessful arrives (the event dispatch
// saves, reconnects and shows the conversations).
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "PairingTexts.h"

#include "async/Spawn.h"
#include "services/AppLog.h"

namespace palomet {

namespace {

QCoro::Task<void> disconnectReplaced(std::shared_ptr<PMClientProtocol> client)
{
    try {
        co_await client->disconnect();
    } catch (const std::exception &) {
        // It is going away either way.
    }
}

} // namespace

std::shared_ptr<PMClientProtocol> PMAppModel::makePairingClient()
{
    auto [generation, source] = nextClientSource();
    std::shared_ptr<PMClientProtocol> client =
        m_environment.clientFactory->makeFreshClient(std::move(source));
    std::shared_ptr<PMClientProtocol> previous = m_client;
    // A pairing whose credentials were saved and never made usable (a failed save) is given up.
    if (m_unfinishedPairingSaved)
        removeUnfinishedPairingCredentials();
    setClient(client, generation);
    // A replaced client left running would keep its long poll, its pings and its token
    // refreshes going for a session nobody uses.
    if (previous && previous != client)
        detach(disconnectReplaced(std::move(previous)), "disconnect replaced client");
    return client;
}

void PMAppModel::requestStartPairing()
{
    detach(startPairing(), "QR pairing");
}

void PMAppModel::requestStartGaiaPairing(const QVariantMap &cookies)
{
    QMap<QString, QString> map;
    for (auto it = cookies.begin(); it != cookies.end(); ++it)
        map.insert(it.key(), it.value().toString());
    detach(startGaiaPairing(std::move(map)), "Google account pairing");
}

void PMAppModel::requestCancelPairing()
{
    detach(cancelPairing(), "cancel pairing");
}

QCoro::Task<void> PMAppModel::startPairing()
{
    setErrorMessage(std::nullopt);
    setTypingIndicatorText(std::nullopt);
    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QStringLiteral("Requesting QR code..."));
    setConnectionStatusText(QString());
    setScreen(Screen::Pairing);
    m_tasks.backgroundSyncScheduler.cancel();
    m_tasks.pushRegistration.cancel();
    logInfo(LogCategory::app, QStringLiteral("Start pairing"));

    const std::shared_ptr<PMClientProtocol> client = makePairingClient();
    const CancellationToken cancel = m_clientCancel;
    QPointer<PMAppModel> alive(this);
    QString link;
    std::exception_ptr failure;
    try {
        link = co_await client->startQRLogin(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled, or replaced by a newer flow, a logout or an invalidation: not ours to show.
    if (!alive || cancel.isCancelled() || m_client != client)
        co_return;
    if (failure) {
        setScreen(Screen::NeedsPairing);
        setPairingStatusText(QString());
        setErrorMessage(pairingFailureText(failure));
        logError(LogCategory::app, QStringLiteral("Pairing failed: ") + describeError(failure));
        co_return;
    }
    setPairingQRCodeURL(link);
    setPairingStatusText(QStringLiteral("Waiting for phone to pair..."));
}

QCoro::Task<void> PMAppModel::startGaiaPairing(QMap<QString, QString> cookies)
{
    setErrorMessage(std::nullopt);
    setTypingIndicatorText(std::nullopt);
    setPairingQRCodeURL(std::nullopt);
    setGaiaPairingEmoji(std::nullopt);
    setIsGaiaPairing(true);
    setPairingStatusText(QStringLiteral("Signing in with Google..."));
    setConnectionStatusText(QString());
    setScreen(Screen::Pairing);
    m_tasks.backgroundSyncScheduler.cancel();
    m_tasks.pushRegistration.cancel();
    logInfo(LogCategory::app, QStringLiteral("Start Gaia pairing"));

    const std::shared_ptr<PMClientProtocol> client = makePairingClient();
    const CancellationToken cancel = m_clientCancel;
    QPointer<PMAppModel> alive(this);
    const auto abandoned = [&]() { return !alive || cancel.isCancelled() || m_client != client; };

    std::exception_ptr failure;
    try {
        co_await client->setCookies(std::move(cookies));
        if (abandoned())
            co_return;
        co_await client->fetchConfig(cancel);
        if (abandoned())
            co_return;
        setPairingStatusText(QStringLiteral("Connecting to your phone..."));
        auto [session, emoji] = co_await client->startGaiaPairing(0, true, cancel);
        if (abandoned())
            co_return;
        setGaiaPairingEmoji(emoji);
        setPairingStatusText(QStringLiteral("Tap this emoji on your phone"));
        co_await client->finishGaiaPairing(std::move(session), cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (abandoned() || !failure)
        co_return;
    showGaiaPairingFailure(failure);
}

void PMAppModel::removeUnfinishedPairingCredentials()
{
    m_unfinishedPairingSaved = false;
    // The file goes at once; the removal then ends in the background, once a save still under
    // way can no longer bring it back.
    const auto removing = [](AuthDataStore store, QPointer<PMAppModel> alive) -> QCoro::Task<> {
        try {
            co_await store.remove();
        } catch (const std::exception &error) {
            if (alive)
                logError(LogCategory::app, QStringLiteral("Failed to delete the credentials of "
                                                          "an abandoned pairing: ") +
                                               QString::fromUtf8(error.what()));
        }
    };
    detach(removing(m_store, QPointer<PMAppModel>(this)), "abandoned pairing's credentials");
    try {
        removeAuthDataFromAppGroup();
    } catch (const std::exception &error) {
        logError(LogCategory::app, QStringLiteral("Failed to delete the App Group copy of an "
                                                  "abandoned pairing: ") +
                                       QString::fromUtf8(error.what()));
    }
}

void PMAppModel::showGaiaPairingFailure(std::exception_ptr error)
{
    setScreen(Screen::NeedsPairing);
    setIsGaiaPairing(false);
    setGaiaPairingEmoji(std::nullopt);
    setPairingStatusText(QString());
    setErrorMessage(gaiaPairingFailureText(error));
    logError(LogCategory::app, QStringLiteral("Gaia pairing failed: ") + describeError(error));
}

QCoro::Task<void> PMAppModel::cancelPairing()
{
    logInfo(LogCategory::app, QStringLiteral("Cancel pairing"));
    // At once: a completion under way (saving, pausing, reconnecting) may never wake again
    // before the application quits.
    if (m_unfinishedPairingSaved)
        removeUnfinishedPairingCredentials();
    QPointer<PMAppModel> alive(this);
    if (const std::shared_ptr<PMClientProtocol> client = m_client) {
        // The flow's waits end now; its client's events count no more.
        m_clientCancel.cancel();
        m_clientGeneration = 0;
        try {
            co_await client->disconnect();
        } catch (const std::exception &) {
        }
        if (!alive)
            co_return;
        // A flow started meanwhile has a client of its own and keeps it.
        if (m_client != client)
            co_return;
    }
    setClient(nullptr, 0);
    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QString());
    setGaiaPairingEmoji(std::nullopt);
    setIsGaiaPairing(false);
    setErrorMessage(std::nullopt);
    setScreen(Screen::NeedsPairing);
}

} // namespace palomet
