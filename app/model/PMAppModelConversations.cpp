// The conversation list: refreshing it from the phone, and choosing the open conversation (by
// the user, by a notification, or again after a refresh).
#include "PMAppModel.h"

#include "ConversationPaging.h"
#include "ErrorKinds.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/FreedMemory.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

namespace {
constexpr int conversationPageSize = 75;
constexpr int conversationPageCap = 30;
} // namespace

QCoro::Task<void> PMAppModel::refreshConversations()
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    QPointer<PMAppModel> alive(this);
    ConversationList fetched;
    std::exception_ptr failure;
    try {
        fetched = co_await fetchAllConversations(client, conversationPageSize, conversationPageCap);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        if (co_await failureEndsOperation(
                client, failure,
                QStringLiteral(
                    "Session expired while refreshing conversations. Pair your phone again.")))
            co_return;
        logError(LogCategory::network,
                 QStringLiteral("Failed to refresh conversations: ") + describeError(failure));
        co_return;
    }
    // The list of a session that ended meanwhile would be shown, and cached, in its place.
    if (m_client != client)
        co_return;

    for (conversations::Conversation &conversation : fetched)
        keepKnownPreview(conversation);
    setConversations(std::move(fetched));
    m_cache->saveConversations(conversations().toVector());
    refreshContactNameCache();

    const std::optional<QString> selection = restoredConversationSelection(
        m_selectedConversationID, conversations(), *m_environment.defaults);
    const bool unchanged = selection == m_selectedConversationID;
    if (!unchanged)
        leaveOpenConversation();
    setSelectedConversationID(selection);
    rememberSelection();
    if (unchanged && (!m_messages->rows().empty() || !selection))
        co_return;
    co_await loadMessages(true, false);
}

void PMAppModel::requestRefreshConversations()
{
    detach(refreshConversations(), "refresh conversations");
}

QCoro::Task<void> PMAppModel::selectConversation(QString conversationID)
{
    std::optional<QString> selection;
    if (!conversationID.isEmpty())
        selection = std::move(conversationID);
    if (selection == m_selectedConversationID)
        co_return;
    // The notice must not stay on for the conversation being left. The withdrawal names that
    // conversation before it waits, and the switch does not wait for it: a connection that
    // takes requests in and never answers would hold the click through one HTTP timeout after
    // another.
    withdrawOutgoingTypingInBackground();
    m_tasks.linkPrefetch.cancel();
    m_tasks.remoteTypingClear.cancel();
    setTypingIndicatorText(std::nullopt);
    leaveOpenConversation();
    setSelectedConversationID(std::move(selection));
    rememberSelection();
    // The pages, pictures and cards of a long conversation leave freed memory spread among what
    // lives on, which the allocator keeps (~60 MB after 1,000 link previews); the view lets the
    // conversation's rows go a moment after it is left.
    FreedMemory::releaseLater(this, std::chrono::seconds(1));
    co_await loadMessages(true, false);
}

void PMAppModel::requestSelectConversation(const QString &conversationID)
{
    detach(selectConversation(conversationID), "select conversation");
}

void PMAppModel::rememberSelection()
{
    const QString key = QLatin1String(PreferenceKeys::lastSelectedConversationID);
    if (m_selectedConversationID)
        m_environment.defaults->setValue(key, *m_selectedConversationID);
    else
        m_environment.defaults->remove(key);
}

} // namespace palomet
