// What arrives from the phone for the conversation features: a message (into the cache, the
// open conversation with its read state and link previews, the conversation list, a
// notification) and the delayed refresh of the list when a message names a conversation the
// list does not have yet.
#include "PMAppModel.h"

#include "async/EventLoop.h"
#include "async/Sleep.h"

#include <QElapsedTimer>

#include <utility>

namespace palomet {

namespace {
constexpr double delayedRefreshSeconds = 0.6;
// A slice of the copy of the open conversation's messages takes about this long.
constexpr qint64 openMessagesCopySliceMilliseconds = 4;
} // namespace

QCoro::Task<void> PMAppModel::handleMessageEvent(conversations::Message message, bool isOld)
{
    QPointer<PMAppModel> alive(this);
    const QString conversationID = QString::fromStdString(message.conversationid());
    // The phone's copy of a message this client sent: that send went, however it ends. (Before
    // anything waits: a pass must not post it again meanwhile.)
    settleByPhonesCopy(message);
    // The phone's update of a message shows the reactions it took.
    settleReactionsShownBy(message);
    // The open conversation's cache entry is written from its list (which gets the message
    // below) once per burst: merging each message into the cached copy as well would cost a copy
    // and a sort of the whole conversation per message.
    if (!isOpenConversation(conversationID)) {
        co_await m_cache->upsertMessage(message);
        if (!alive)
            co_return;
    }
    const bool ownOrOld =
        isOld || (message.has_senderparticipant() && message.senderparticipant().isme());
    if (isOpenConversation(conversationID)) {
        upsertOpenConversationMessage(message);
        saveOpenMessagesSoon(conversationID);
        scheduleMarkRead();
        prefetchLinkPreviews({message});
    }
    const bool markUnread = !ownOrOld && !isOpenConversation(conversationID);
    if (!applyMessageToConversationList(message, markUnread))
        scheduleConversationsRefresh();
    // The notification decides by itself whether to show.
    if (!isOld)
        co_await notifyIncomingMessage(std::move(message));
}

void PMAppModel::saveOpenMessagesSoon(const QString &conversationID)
{
    if (m_openMessagesSaveDue == conversationID)
        return;
    if (m_openMessagesSaveDue && isOpenConversation(*m_openMessagesSaveDue))
        saveOpenMessages(*m_openMessagesSaveDue);
    m_openMessagesSaveDue = conversationID;
    m_openMessagesDueSince = m_environment.clock->now();
    postOpenMessagesSave();
}

void PMAppModel::postOpenMessagesSave()
{
    QPointer<PMAppModel> model(this);
    postToEventLoop([model]() {
        if (!model || !model->m_openMessagesSaveDue)
            return;
        // Each save copies the whole conversation: while more events wait in the pipe, the
        // burst goes on and is saved once at its end, or at the latest a moment after its start.
        const bool burstGoesOn = model->m_eventStream && model->m_eventStream->buffered() > 0;
        if (burstGoesOn && model->m_environment.clock->now() - model->m_openMessagesDueSince <
                               openMessagesSaveLatest) {
            model->postOpenMessagesSave();
            return;
        }
        // A copy under way holds older rows: it ends first, and this save follows it.
        if (model->m_openMessagesCopy) {
            model->postOpenMessagesSave();
            return;
        }
        const QString due = *std::exchange(model->m_openMessagesSaveDue, std::nullopt);
        if (model->isOpenConversation(due))
            model->startOpenMessagesCopy(due);
    });
}

void PMAppModel::startOpenMessagesCopy(const QString &conversationID)
{
    auto copy = std::make_shared<OpenMessagesCopy>();
    copy->conversationID = conversationID;
    copy->generation = m_openConversationGeneration;
    copy->rows = m_messages->sharedRows();
    copy->entry.mutable_messages()->Reserve(int(copy->rows.size()));
    if (m_messagesCursor)
        *copy->entry.mutable_cursor() = *m_messagesCursor;
    m_openMessagesCopy = std::move(copy);
    continueOpenMessagesCopy();
}

void PMAppModel::continueOpenMessagesCopy()
{
    const std::shared_ptr<OpenMessagesCopy> copy = m_openMessagesCopy;
    if (!copy)
        return;
    // A conversation left (its save was written then) or a session ended takes its copy along.
    if (copy->generation != m_openConversationGeneration ||
        !isOpenConversation(copy->conversationID)) {
        m_openMessagesCopy.reset();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    while (copy->copied < copy->rows.size()) {
        *copy->entry.add_messages() = *copy->rows[copy->copied];
        copy->rows[copy->copied].reset();
        ++copy->copied;
        if (copy->copied % 32 == 0 && slice.elapsed() >= openMessagesCopySliceMilliseconds &&
            copy->copied < copy->rows.size()) {
            QPointer<PMAppModel> model(this);
            postToEventLoop([model, copy]() {
                if (model && model->m_openMessagesCopy == copy)
                    model->continueOpenMessagesCopy();
            });
            return;
        }
    }
    m_openMessagesCopy.reset();
    m_cache->saveMessages(copy->conversationID, std::move(copy->entry));
}

void PMAppModel::saveDueOpenMessagesNow()
{
    std::optional<QString> due = std::exchange(m_openMessagesSaveDue, std::nullopt);
    const std::shared_ptr<OpenMessagesCopy> copy = std::exchange(m_openMessagesCopy, nullptr);
    if (!due && copy && copy->generation == m_openConversationGeneration)
        due = copy->conversationID;
    if (due && isOpenConversation(*due))
        saveOpenMessages(*due);
}

void PMAppModel::scheduleConversationsRefresh()
{
    QPointer<PMAppModel> model(this);
    m_tasks.refreshConversations.start(
        [model](CancellationToken token) { return runDelayedRefresh(model, std::move(token)); },
        "refresh conversations");
}

QCoro::Task<void> PMAppModel::runDelayedRefresh(QPointer<PMAppModel> model, CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    const bool elapsed = co_await sleepFor(clock, seconds(delayedRefreshSeconds), token);
    if (!elapsed || token.isCancelled() || !model)
        co_return;
    co_await model->refreshConversations();
}

} // namespace palomet
