#pragma once

#include <stdexcept>
#include <string>

namespace palomet {

// The model's own failures (domain "Palomet"), each with its code and the text the user sees.
// Callers decide on code(), never on the text.
class PMAppError : public std::runtime_error
{
public:
    static constexpr const char *domain = "Palomet";

    enum class Code {
        notConnected = 1,
        attachmentNotDownloadable = 2,
        sendRefused = 3,
        mediaSendRefused = 4,
        sendUnanswered = 5,
        unansweredBeforeSending = 6,
        actionUnanswered = 7,
        stillOnThePhone = 8,
        missingOutgoingParticipant = 10,
        newConversationMissing = 11,
    };

    // "Not connected": an attachment that must be downloaded, with no client.
    static PMAppError notConnected();
    // The service holds no usable copy of the attachment and the message carries none.
    static PMAppError attachmentNotDownloadable();
    // "Send failed (status=N)": the phone refused a text (code 3) or an attachment (code 4).
    static PMAppError sendRefused(int status);
    static PMAppError mediaSendRefused(int status);
    // The phone never confirmed a send; it may or may not have sent the message.
    static PMAppError sendUnanswered();
    // The phone left a step before the post unanswered until the send's deadline (the look-up of
    // the conversation, the withdrawal of the typing notice): the message was not sent.
    static PMAppError unansweredBeforeSending();
    // Either of the two: the phone left a send unanswered until its deadline.
    bool isUnanswered() const noexcept
    {
        return m_code == Code::sendUnanswered || m_code == Code::unansweredBeforeSending;
    }
    // The phone said nothing of a reaction or a deletion within its bound.
    static PMAppError actionUnanswered();
    // The phone did not delete a message: it still lists it.
    static PMAppError stillOnThePhone();
    // The conversation names no participant for the user, so nothing can be sent in it.
    static PMAppError missingOutgoingParticipant();
    // The phone answered a new-conversation request without naming a conversation.
    static PMAppError newConversationMissing();

    Code code() const noexcept { return m_code; }

private:
    PMAppError(Code code, const std::string &description);

    Code m_code;
};

} // namespace palomet
