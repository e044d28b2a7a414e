// The longer flows of the event dispatch: the completion of a pairing, the credentials after a
// token refresh and a conversation record from the phone.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Sleep.h"
#include "services/AppLog.h"
#include "services/ListMerge.h"

namespace palomet {

namespace {

// The phone needs a moment after the pairing before the new session's long poll is welcome.
constexpr Clock::Duration pairingSettleTime = std::chrono::seconds(2);

} // namespace

QCoro::Task<void> PMAppModel::completePairing(QString phoneID, std::uint64_t generation)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client) {
        // Nothing was paired that the model could save or connect: showing the conversations
        // as connected would be a lie.
        logError(LogCategory::events, QStringLiteral("Event pairSuccessful without a client; "
                                                     "ignored"));
        co_return;
    }
    QPointer<PMAppModel> alive(this);
    // The pairing is over when the session it made is no longer the model's: a cancel, a logout
    // or a new pairing has taken over the screen. What it saved goes with it (the save may even
    // have finished after the cancel removed the file).
    bool usable = false;
    const auto stillThisSession = [&]() {
        if (!alive)
            return false;
        if (m_client == client && m_clientGeneration == generation)
            return true;
        if (!usable)
            removeUnfinishedPairingCredentials();
        return false;
    };

    // The fingerprint of the last registration names the subscription, not the session: the
    // new session must be told it even when the subscription is the same. Forgotten before the
    // session is saved, so that no launch can find the new session with the old record.
    forgetPushRegistration();
    setIsGaiaPairing(false);
    setGaiaPairingEmoji(std::nullopt);
    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QStringLiteral("Paired (") + phoneID + QStringLiteral("). Saving..."));
    logInfo(LogCategory::events, QStringLiteral("Event pairSuccessful phoneID=") + phoneID);

    std::exception_ptr failure;
    m_unfinishedPairingSaved = true;
    try {
        co_await client->saveAuthData(m_store);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillThisSession())
        co_return;
    if (failure) {
        const QString error = describeError(failure);
        setErrorMessage(QStringLiteral("Paired, but failed to save auth: ") + error);
        logError(LogCategory::events, QStringLiteral("Failed to save auth: ") + error);
        co_return;
    }
    copyAuthDataToAppGroup();
    setPairingStatusText(QStringLiteral("Finalizing pairing..."));

    // Not cancellable: the session is saved, and only its reconnect makes it usable.
    co_await sleepFor(m_environment.clock, pairingSettleTime);
    if (!stillThisSession())
        co_return;

    m_connection = Connection::underWay;
    try {
        co_await client->reconnect(m_clientCancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillThisSession())
        co_return;
    m_connection = Connection::settled;
    // The session is the user's now, connected or not.
    usable = true;
    m_unfinishedPairingSaved = false;
    setScreen(Screen::Ready);
    if (failure) {
        const QString error = describeError(failure);
        setConnectionStatusText(QStringLiteral("Disconnected"));
        setErrorMessage(QStringLiteral("Paired, but reconnect failed: ") + error);
        logError(LogCategory::events, QStringLiteral("Reconnect after pairing failed: ") + error);
        co_return;
    }
    setConnectionStatusText(QStringLiteral("Connected"));
    co_await followUpRefreshConversations();
    if (!stillThisSession())
        co_return;
    followUpSchedulePushRegistration(PushRegistrationTrigger::pairSuccess());
    scheduleBackgroundSync();
}

QCoro::Task<void> PMAppModel::persistRefreshedCredentials()
{
    // Only the session the user has is saved: one that is ending (a logout or an invalidation
    // waits on its client) or gone writes nothing. A save under way when it ends is the store's
    // to undo: its removal waits for the save.
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client || m_clientGeneration == 0)
        co_return;
    const std::uint64_t sessionEnds = m_sessionEnds;
    QPointer<PMAppModel> alive(this);
    try {
        co_await client->saveAuthData(m_store);
    } catch (const std::exception &error) {
        if (alive) {
            logError(LogCategory::events,
                     QStringLiteral("Failed to persist auth after token refresh: ") +
                         QString::fromUtf8(error.what()));
        }
        co_return;
    }
    // A session that ended meanwhile is not handed to the extension again.
    if (!alive || m_client != client || m_sessionEnds != sessionEnds)
        co_return;
    copyAuthDataToAppGroup();
    followUpSchedulePushRegistration(PushRegistrationTrigger::authTokenRefreshed());
}

QCoro::Task<void> PMAppModel::upsertConversation(conversations::Conversation conversation)
{
    if (conversation.conversationid().empty()) {
        // The list is keyed by the identifier; a record without one could never be found again.
        logError(LogCategory::events,
                 QStringLiteral("Event conversation without an identifier ignored"));
        co_return;
    }
    keepKnownPreview(conversation);
    // The list is kept in conversation order, so one changed conversation is placed by binary
    // search and the view sees one row move or change, however long the list.
    const int found =
        m_conversations->indexOf(QString::fromStdString(conversation.conversationid()));
    const ConversationListModel::Rows rows = m_conversations->rows();
    const std::size_t from = found >= 0 ? std::size_t(found) : rows.size();
    const std::size_t to =
        conversationSortedPosition(rows, from, conversation.lastmessagetimestamp());
    if (found >= 0)
        m_conversations->moveRowTo(found, int(to), std::move(conversation));
    else
        m_conversations->insertAt(int(to), std::move(conversation));
    saveConversationList();
    co_return;
}

} // namespace palomet
