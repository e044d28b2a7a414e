// Plain forms of the conversation operations that notification responses and titles use: open
// a conversation, send a quick reply, refresh the list, and name a message's sender. The full
// conversation list, sending and display names take their place as they arrive; until then
// these keep clicks, replies and pushes working with the phone-supplied names.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "services/AppLog.h"
#include "services/ListOrder.h"
#include "services/RegisteredPreferences.h"

#include <QRandomGenerator>

namespace palomet {

namespace {

constexpr std::int64_t conversationPageSize = 75;

// The name the phone gave a participant, the first of first name, full name, formatted number
// and number that is not empty.
std::optional<QString> phoneSuppliedName(const conversations::Participant &participant)
{
    for (const std::string *name : {&participant.firstname(), &participant.fullname(),
                                    &participant.formattednumber(), &participant.id().number()}) {
        if (!name->empty())
            return QString::fromStdString(*name);
    }
    return std::nullopt;
}

QString temporaryMessageID()
{
    const quint64 n = QRandomGenerator::system()->bounded(quint64(1000000000000));
    return QStringLiteral("tmp_%1").arg(n, 12, 10, QLatin1Char('0'));
}

class SendRefusedError : public std::runtime_error
{
public:
    explicit SendRefusedError(int status)
        : std::runtime_error("Send failed (status=" + std::to_string(status) + ")")
    {}
};

} // namespace

QCoro::Task<void> PMAppModel::selectConversation(QString conversationID)
{
    if (m_selectedConversationID != conversationID)
        m_tasks.linkPrefetch.cancel();
    setSelectedConversationID(conversationID);
    m_environment.defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                                     conversationID);
    co_return;
}

QCoro::Task<void> PMAppModel::sendMessage(QString text, QString conversationID)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client) {
        logError(LogCategory::network, QStringLiteral("sendMessage(inConversation:) \u2014 no "
                                                      "client, cannot send quick reply"));
        co_return;
    }
    QPointer<PMAppModel> alive(this);
    const QString tmpID = temporaryMessageID();
    client::SendMessageRequest request;
    request.set_conversationid(conversationID.toStdString());
    request.set_tmpid(tmpID.toStdString());
    client::MessagePayload *payload = request.mutable_messagepayload();
    payload->set_tmpid(tmpID.toStdString());
    payload->set_tmpid2(tmpID.toStdString());
    payload->set_conversationid(conversationID.toStdString());
    if (const conversations::Conversation *conversation = findConversation(conversationID))
        payload->set_participantid(conversation->defaultoutgoingid());
    payload->add_messageinfo()->mutable_messagecontent()->set_content(trimmed.toStdString());

    std::exception_ptr failure;
    try {
        QCoro::Task<client::SendMessageResponse> sending = client->sendMessage(request);
        const client::SendMessageResponse response = co_await std::move(sending);
        if (response.status() != client::SendMessageResponse::SUCCESS)
            throw SendRefusedError(int(response.status()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive)
        co_return;
    if (isSessionExpiredError(failure)) {
        co_await invalidateSession(
            QStringLiteral("Session expired while sending quick reply. Pair your phone again."));
        co_return;
    }
    logError(LogCategory::network, QStringLiteral("Quick reply failed conv=") +
                                       logTail(conversationID) + QStringLiteral(": ") +
                                       describeError(failure));
}

QCoro::Task<void> PMAppModel::refreshConversations()
{
    std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<client::ListConversationsResponse> listing = client->listConversations(
            conversationPageSize, client::ListConversationsRequest::INBOX, std::nullopt);
        const client::ListConversationsResponse response = co_await std::move(listing);
        if (!alive)
            co_return;
        ConversationList list;
        for (const conversations::Conversation &conversation : response.conversations()) {
            if (!conversation.conversationid().empty())
                list.push_back(conversation);
        }
        sortConversations(list);
        m_cache->saveConversations(list);
        setConversations(std::move(list));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (isSessionExpiredError(failure)) {
        co_await invalidateSession(
            QStringLiteral("Session expired while loading conversations. Pair your phone again."));
        co_return;
    }
    logError(LogCategory::network,
             QStringLiteral("Failed to refresh conversations: ") + describeError(failure));
}

QString PMAppModel::notificationTitle(const conversations::Message &message,
                                      const conversations::Conversation *conversation)
{
    if (message.has_senderparticipant()) {
        if (const auto name = phoneSuppliedName(message.senderparticipant());
            name && !name->isEmpty())
            return *name;
    }
    if (conversation) {
        for (const conversations::Participant &participant : conversation->participants()) {
            if (participant.isme())
                continue;
            if (const auto name = phoneSuppliedName(participant))
                return *name;
            break; // only the first other participant is tried
        }
        const QString name = QString::fromStdString(conversation->name()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("Message");
}

std::optional<QString>
PMAppModel::notificationConversationTitle(const conversations::Conversation *conversation)
{
    if (!conversation)
        return std::nullopt;
    const QString name = QString::fromStdString(conversation->name()).trimmed();
    if (!name.isEmpty())
        return name;
    QStringList names;
    for (const conversations::Participant &participant : conversation->participants()) {
        if (participant.isme())
            continue;
        if (const auto display = phoneSuppliedName(participant)) {
            const QString trimmed = display->trimmed();
            if (!trimmed.isEmpty() && !names.contains(trimmed))
                names << trimmed;
        }
    }
    if (names.size() < 2)
        return std::nullopt;
    return names.mid(0, 3).join(QStringLiteral(", "));
}

} // namespace palomet
