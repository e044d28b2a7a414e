// Logout at the user's request: unpair from the phone, then remove everything of the session
// from memory and disk and show the pairing screen.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "PrivateFiles.h"
#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

#include <QDir>

#include <functional>

namespace palomet {

void PMAppModel::requestLogout()
{
    detach(logout(), "logout");
}

void PMAppModel::removeAuthDataFromAppGroup()
{
    const std::optional<QString> container =
        m_environment.sharedGroup ? m_environment.sharedGroup->directory() : std::nullopt;
    if (!container)
        return;
    PrivateFiles::remove(QDir(*container).filePath(QLatin1String(AuthDataStore::fileName)));
}

QCoro::Task<void> PMAppModel::logout()
{
    setErrorMessage(std::nullopt);
    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QString());
    setGaiaPairingEmoji(std::nullopt);
    setIsGaiaPairing(false);
    setTypingIndicatorText(std::nullopt);
    logInfo(LogCategory::app, QStringLiteral("Logout"));
    ++m_sessionEnds;
    ++m_logouts;
    setIsSyncingAllMessages(false);
    setSyncProgressText(QString());

    m_tasks.markRead.cancel();
    m_tasks.outgoingTypingStop.cancel();
    followUpEndOutgoingTyping();
    m_tasks.remoteTypingClear.cancel();
    m_tasks.linkPrefetch.cancel();
    followUpForgetNotifiedMessagesAndPreviews();
    m_tasks.refreshConversations.cancel();
    m_tasks.reconnect.cancel();
    m_tasks.pushRegistration.cancel();
    m_tasks.backgroundSyncScheduler.cancel();
    m_reconnectAttempts = 0;

    setMessages({});
    m_messagesCursor.reset();
    setHasOlderMessages(false);
    setConversations({});
    setSelectedConversationID(std::nullopt);
    deleteUnsentVoiceRecordings();

    QPointer<PMAppModel> alive(this);
    if (const std::shared_ptr<PMClientProtocol> client = m_client) {
        // Events of the leaving session would fill the lists just emptied (and the next
        // session's cache with them).
        m_clientGeneration = 0;
        try {
            co_await client->unpair();
            if (alive)
                logInfo(LogCategory::app, QStringLiteral("Unpaired session on logout"));
        } catch (const std::exception &error) {
            if (alive) {
                logError(LogCategory::app, QStringLiteral("Unpair failed during logout: ") +
                                               QString::fromUtf8(error.what()));
            }
        }
        if (!alive)
            co_return;
        try {
            co_await client->disconnect();
        } catch (const std::exception &) {
        }
        if (!alive)
            co_return;
    }
    setClient(nullptr, 0);

    // What must not outlive the session: its credentials (here and in the extension's copy), the
    // texts queued under it, which would otherwise go out through the next pairing, and its
    // unsent voice messages.
    QStringList failures;
    const auto removing = [&failures](const std::function<void()> &remove) {
        try {
            remove();
        } catch (const std::exception &error) {
            failures.append(QString::fromUtf8(error.what()));
        }
    };
    // The extension's copy goes before any wait: it is the ended session's now, and a pairing
    // that ends during a wait below writes its own.
    removing([this]() { removeAuthDataFromAppGroup(); });
    // The store's removal also waits for a save still under way (a token refresh handled just
    // before the logout), which would otherwise put the file back.
    try {
        co_await m_store.remove();
    } catch (const std::exception &error) {
        failures.append(QString::fromUtf8(error.what()));
    }
    if (!alive)
        co_return;
    try {
        co_await clearPendingMessages();
    } catch (const std::exception &error) {
        failures.append(QString::fromUtf8(error.what()));
    }
    if (!alive)
        co_return;
    try {
        co_await m_unsentVoiceFolder->removeAll();
    } catch (const std::exception &error) {
        failures.append(QString::fromUtf8(error.what()));
    }
    if (!alive)
        co_return;

    m_environment.defaults->remove(QLatin1String(PreferenceKeys::lastSelectedConversationID));
    co_await m_cache->clear();
    if (!alive)
        co_return;
    setScreen(Screen::NeedsPairing);
    setConnectionStatusText(QString());
    if (!failures.isEmpty()) {
        const QString text = QStringLiteral("Logged out, but some data of the session could not "
                                            "be deleted: ") +
                             failures.join(QStringLiteral("; "));
        logError(LogCategory::app, text);
        setErrorMessage(text);
    }
}

} // namespace palomet
