// A new conversation: the phone finds or creates the one-to-one conversation with a number, the
// list is refreshed, the conversation opens, and the first message goes out there.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"
#include "PhoneNumberKey.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

// The result is true once the conversation has been opened, even if loading its messages or
// sending the first one failed. It is false without a client, for a number that normalizes to
// nothing, when creation fails, or when the model goes away during a wait.
QCoro::Task<bool> PMAppModel::startConversation(QString recipient,
                                                std::optional<QString> firstMessage)
{
    // This copy keeps the client alive across the waits below, even if a logout clears m_client
    // meanwhile.
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return false;
    const QString number = normalizedPhoneNumber(recipient);
    if (number.isEmpty())
        co_return false;

    QPointer<PMAppModel> alive(this);
    withdrawOutgoingTypingInBackground();
    QString conversationID;
    std::exception_ptr failure;
    try {
        QList<QString> numbers{number};
        const client::GetOrCreateConversationResponse response =
            co_await client->startConversation(std::move(numbers));
        conversationID = QString::fromStdString(response.conversation().conversationid());
        // Nothing to open: said so, rather than selecting no conversation at all.
        if (conversationID.isEmpty())
            throw PMAppError::newConversationMissing();
    } catch (...) {
        // A catch handler cannot contain co_await, so the exception is kept and handled after the
        // block.
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    if (failure) {
        if (co_await failureEndsOperation(
                client, failure,
                QStringLiteral(
                    "Session expired while creating conversation. Pair your phone again.")))
            co_return false;
        const QString text =
            QStringLiteral("Failed to create conversation: ") + describeError(failure);
        setErrorMessage(text);
        logError(LogCategory::network, text);
        co_return false;
    }

    // Each step below reports its own failures; the conversation exists on the phone from here.
    co_await refreshConversations();
    if (!alive)
        co_return false;
    // The selection must come before loadMessages, which takes the conversation to load from it
    // and returns at once when there is none.
    setSelectedConversationID(conversationID);
    m_environment.defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                                     conversationID);
    // The second true fetches the newest page even when the cache has an entry; with false, a
    // cached conversation would show only its cached messages.
    co_await loadMessages(true, true);
    if (!alive)
        co_return false;
    // The identifier is passed along because the user may have opened another conversation during
    // the load.
    if (firstMessage && !OutgoingMessageBuilder::trimmedText(*firstMessage).isEmpty())
        co_await sendText(*firstMessage, conversationID);
    co_return true;
}

void PMAppModel::requestStartConversation(const QString &recipient, const QString &firstMessage)
{
    // The lambda captures nothing: its parameters are copied into the coroutine's frame, while
    // captures would die with the temporary lambda at the first wait.
    detach(
        [](QPointer<PMAppModel> model, QString recipient, std::optional<QString> firstMessage)
            -> QCoro::Task<void> {
            QCoro::Task<bool> starting =
                model->startConversation(std::move(recipient), std::move(firstMessage));
            const bool started = co_await std::move(starting);
            if (model)
                Q_EMIT model->startConversationFinished(started);
        }(QPointer<PMAppModel>(this), recipient,
            firstMessage.isEmpty() ? std::nullopt : std::optional(firstMessage)),
        "start conversation");
}

} // namespace palomet
