/*
 * Loads the conversation list and picks the entry to select in it. The fetch asks for one page
 * after another, handing each answer's cursor to the next request, and sorts only once the pages
 * are merged. The selection tries its candidates in order and accepts an identifier only if the
 * list holds it. Its last resort is the first row, so it relies on the rows being sorted.
 */
#include "ConversationPaging.h"

#include "Preferences.h"
#include "services/AppLog.h"
#include "services/ListMerge.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

// The client is taken by value, so the coroutine shares its ownership while it is suspended.
QCoro::Task<ConversationList> fetchAllConversations(std::shared_ptr<PMClientProtocol> client,
                                                    int pageSize, int pageCap)
{
    ConversationMerger merged;
    std::optional<client::Cursor> cursor;
    int pages = 0;
    bool cursorSeen = false;
    // With a cap of zero or less no request is made and the list comes back empty.
    while (pages < pageCap) {
        client::ListConversationsResponse page = co_await client->listConversations(
            pageSize, client::ListConversationsRequest::INBOX, cursor);
        ++pages;
        merged.merge(
            ConversationList(std::make_move_iterator(page.mutable_conversations()->begin()),
                             std::make_move_iterator(page.mutable_conversations()->end())));
        if (!page.has_cursor())
            break;
        cursor = std::move(*page.mutable_cursor());
        cursorSeen = true;
    }
    if (pages == pageCap && cursorSeen) {
        logError(LogCategory::network, QStringLiteral("Conversation pagination hit page cap=") +
                                           QString::number(pageCap) +
                                           QStringLiteral("; list may be truncated"));
    }
    ConversationList list = merged.take();
    sortConversations(list);
    co_return list;
}

std::optional<QString>
restoredConversationSelection(const std::optional<QString> &current,
                              const RowsView<conversations::Conversation> &conversations,
                              const Preferences &defaults)
{
    const auto holds = [&](const QString &id) {
        // Converted once, so that each row is compared without a conversion of its own.
        const std::string wanted = id.toStdString();
        return std::any_of(
            conversations.begin(), conversations.end(),
            [&](const conversations::Conversation &c) { return c.conversationid() == wanted; });
    };
    if (current && holds(*current))
        return current;
    const QString key = QLatin1String(PreferenceKeys::lastSelectedConversationID);
    if (defaults.contains(key)) {
        const QString remembered = defaults.stringValue(key);
        if (holds(remembered))
            return remembered;
    }
    if (!conversations.empty())
        return QString::fromStdString(conversations.front().conversationid());
    return std::nullopt;
}

} // namespace palomet
