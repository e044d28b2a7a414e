// A plain form of the quick reply that notification responses use; sending takes its place as
// it arrives.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "services/AppLog.h"

#include <QRandomGenerator>

namespace palomet {

namespace {

// Sends one text as a quick reply and reports trouble only to the log or by ending the session.
// sendMessage builds the request under a fresh temporary id, waits for the answer and turns a
// refused status into an exception, so refusals and thrown errors share one path after the wait.
// The id is a random number below 10^12 padded to twelve digits: 42 gives tmp_000000000042.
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

QCoro::Task<void> PMAppModel::sendMessage(QString text, QString conversationID)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // This copy keeps the client alive during the wait, even if the model lets go of its own.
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
    // The same id goes into all three fields, so they must be changed together.
    request.set_tmpid(tmpID.toStdString());
    client::MessagePayload *payload = request.mutable_messagepayload();
    payload->set_tmpid(tmpID.toStdString());
    payload->set_tmpid2(tmpID.toStdString());
    payload->set_conversationid(conversationID.toStdString());
    // For a conversation the model does not hold, the participant id stays unset and the text is
    // still sent.
    if (const conversations::Conversation *conversation = findConversation(conversationID))
        payload->set_participantid(conversation->defaultoutgoingid());
    payload->add_messageinfo()->mutable_messagecontent()->set_content(trimmed.toStdString());

    // Kept for after the try block, since C++ does not allow co_await inside a catch handler and
    // ending the session needs one.
    std::exception_ptr failure;
    try {
        QCoro::Task<client::SendMessageResponse> sending = client->sendMessage(request);
        const client::SendMessageResponse response = co_await std::move(sending);
        if (response.status() != client::SendMessageResponse::SUCCESS)
            throw SendRefusedError(int(response.status()));
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the model is gone, a failure is dropped without a log entry.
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

} // namespace palomet
