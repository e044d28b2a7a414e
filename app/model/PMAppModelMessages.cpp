// The open conversation's messages: the newest page (from the cache first), older pages, and
// the sync of the whole history. Every step after a wait checks that the conversation it works
// for is still the open one: a page or a sync of a conversation the user has left never reaches
// another conversation's list or cache entry.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/ListMerge.h"

#include <utility>

#include <unordered_set>

namespace palomet {

namespace {

constexpr int messagePageSize = 75;
constexpr int syncPageSize = 200;

client::ListMessagesResponse cacheEntryOf(MessageListModel::Rows messages,
                                          const std::optional<client::Cursor> &cursor)
{
    client::ListMessagesResponse response;
    response.mutable_messages()->Reserve(int(messages.size()));
    for (const conversations::Message &message : messages)
        *response.add_messages() = message;
    if (cursor)
        *response.mutable_cursor() = *cursor;
    return response;
}

// The messages shown in a conversation whose whole history was just fetched (each page merged in)
// less those the phone no longer has: a message stays when the phone returned its identifier,
// when it is this client's own still waiting for the phone's copy, when it is newer than the
// sync's start or when it appeared while the sync ran.
MessageList withoutMessagesThePhoneDropped(MessageList shown,
                                           const std::unordered_set<std::string> &fetched,
                                           const std::unordered_set<std::string> &shownAtStart,
                                           std::int64_t syncStart)
{
    std::erase_if(shown, [&](const conversations::Message &message) {
        const std::string &id = message.messageid();
        if (id.empty() || fetched.contains(id))
            return false;
        const bool optimistic = !message.tmpid().empty() && id == message.tmpid();
        return !optimistic && message.timestamp() < syncStart && shownAtStart.contains(id);
    });
    return shown;
}

} // namespace

bool PMAppModel::isOpenConversation(const QString &conversationID) const
{
    return m_selectedConversationID && *m_selectedConversationID == conversationID;
}

void PMAppModel::leaveOpenConversation()
{
    // Messages that arrived in the last turn are written before the list shows another one.
    saveDueOpenMessagesNow();
    // A sync or an older page under way belongs to the conversation being left: its flags stop
    // showing now, and it ends without touching the next conversation when its answer comes.
    ++m_openConversationGeneration;
    setIsSyncingAllMessages(false);
    setSyncProgressText(QString());
    setIsLoadingOlderMessages(false);
}

void PMAppModel::mergeIntoOpenMessages(MessageList incoming)
{
    MessageList merged = mergeMessages(m_messages->rows().toVector(), std::move(incoming));
    sortMessages(merged);
    setMessages(std::move(merged));
}

void PMAppModel::saveOpenMessages(const QString &conversationID)
{
    // A copy under way holds older rows than these.
    m_openMessagesCopy.reset();
    m_cache->saveMessages(conversationID, cacheEntryOf(m_messages->rows(), m_messagesCursor));
}

QCoro::Task<void> PMAppModel::loadMessages(bool reset, bool alwaysFetch)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client || !m_selectedConversationID)
        co_return;
    const QString conversationID = *m_selectedConversationID;
    QPointer<PMAppModel> alive(this);

    std::optional<client::Cursor> cursor;
    if (reset) {
        setMessages({});
        m_messagesCursor.reset();
        setHasOlderMessages(false);
        std::optional<PMCacheStore::CachedMessages> cached =
            co_await m_cache->loadMessages(conversationID);
        if (!alive || !isOpenConversation(conversationID))
            co_return;
        if (cached) {
            const bool settled = settleSendsOfEarlierRuns(cached->messages, conversationID);
            // Messages that arrived while the cache was read are newer than its copies.
            MessageList shown =
                mergeMessages(std::move(cached->messages), m_messages->rows().toVector());
            sortMessages(shown);
            setMessages(std::move(shown));
            showQueuedMessages(conversationID);
            m_messagesCursor = std::move(cached->cursor);
            setHasOlderMessages(m_messagesCursor.has_value());
            if (settled)
                saveOpenMessages(conversationID);
            if (!alwaysFetch) {
                scheduleMarkRead();
                prefetchLinkPreviewsOfOpenMessages();
                co_return;
            }
        }
    } else {
        cursor = m_messagesCursor;
    }

    std::pair<QList<conversations::Message>, std::optional<client::Cursor>> page;
    std::exception_ptr failure;
    try {
        page = co_await client->listMessagesPage(conversationID, messagePageSize, cursor);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        if (co_await failureEndsOperation(
                client, failure,
                QStringLiteral("Session expired while loading messages. Pair your phone again.")))
            co_return;
        const QString description = describeError(failure);
        setErrorMessage(QStringLiteral("Failed to load messages: ") + description);
        logError(LogCategory::network, QStringLiteral("Failed to load messages conv=") +
                                           logTail(conversationID) + QStringLiteral(": ") +
                                           description);
        co_return;
    }
    if (!isOpenConversation(conversationID))
        co_return;

    mergeIntoOpenMessages(MessageList(std::make_move_iterator(page.first.begin()),
                                      std::make_move_iterator(page.first.end())));
    showQueuedMessages(conversationID);
    // A reset keeps the cached cursor: older pages go on behind the cached history.
    if (!reset || !m_messagesCursor)
        m_messagesCursor = std::move(page.second);
    setHasOlderMessages(m_messagesCursor.has_value());
    saveOpenMessages(conversationID);
    scheduleMarkRead();
    prefetchLinkPreviewsOfOpenMessages();
}

QCoro::Task<void> PMAppModel::loadOlderMessages()
{
    if (!m_messagesCursor || m_isLoadingOlderMessages)
        co_return;
    const std::uint64_t generation = m_openConversationGeneration;
    QPointer<PMAppModel> alive(this);
    setIsLoadingOlderMessages(true);
    co_await loadMessages(false, true);
    if (alive && generation == m_openConversationGeneration)
        setIsLoadingOlderMessages(false);
}

QCoro::Task<void> PMAppModel::syncAllMessages()
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client || !m_selectedConversationID || m_isSyncingAllMessages)
        co_return;
    const QString conversationID = *m_selectedConversationID;
    const std::uint64_t generation = m_openConversationGeneration;
    QPointer<PMAppModel> alive(this);
    setIsSyncingAllMessages(true);
    setSyncProgressText(QStringLiteral("Syncing..."));
    const std::int64_t syncStart = sendTimestamp();
    std::unordered_set<std::string> shownAtStart;
    for (const conversations::Message &message : m_messages->rows())
        shownAtStart.insert(message.messageid());
    const auto finish = [this]() {
        setIsSyncingAllMessages(false);
        setSyncProgressText(QString());
    };

    std::unordered_set<std::string> seen;
    std::optional<client::Cursor> cursor;
    std::optional<client::Cursor> finalCursor;
    for (;;) {
        client::ListMessagesResponse page;
        std::exception_ptr failure;
        try {
            page = co_await client->listMessages(conversationID, syncPageSize, cursor);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (failure &&
            co_await failureEndsOperation(
                client, failure,
                QStringLiteral("Session expired while syncing messages. Pair your phone again."))) {
            if (alive && generation == m_openConversationGeneration)
                finish();
            co_return;
        }
        if (generation != m_openConversationGeneration || !isOpenConversation(conversationID)) {
            // The user left the conversation (its flags went with it), or the session ended.
            if (generation == m_openConversationGeneration)
                finish();
            co_return;
        }
        if (failure) {
            setErrorMessage(QStringLiteral("Sync failed: ") + describeError(failure));
            m_messagesCursor = cursor;
            saveOpenMessages(conversationID);
            finish();
            co_return;
        }

        MessageList taken;
        for (conversations::Message &message : *page.mutable_messages()) {
            if (seen.insert(message.messageid()).second)
                taken.push_back(std::move(message));
        }
        if (taken.empty()) {
            finalCursor = cursor;
            break;
        }
        // Merged into what is shown while pages come in, so that nothing blinks out and back;
        // what the phone no longer has goes once the whole history is known.
        mergeIntoOpenMessages(std::move(taken));
        setSyncProgressText(QStringLiteral("Fetched %1 messages...").arg(m_messages->count()));
        if (!page.has_cursor())
            break;
        cursor = std::move(*page.mutable_cursor());
    }
    setMessages(withoutMessagesThePhoneDropped(m_messages->rows().toVector(), seen, shownAtStart,
                                               syncStart));
    m_messagesCursor = std::move(finalCursor);
    saveOpenMessages(conversationID);
    finish();
}

void PMAppModel::requestLoadOlderMessages()
{
    detach(loadOlderMessages(), "load older messages");
}

void PMAppModel::requestSyncAllMessages()
{
    detach(syncAllMessages(), "sync all messages");
}

} // namespace palomet
