/*
 * Pairs each failure code with its user-visible text in one named factory; the constructor is
 * private, so callers outside the class cannot combine a code with another text.
 */
#include "PMAppError.h"

namespace palomet {

namespace {

// Shared by both refusals, whose texts are therefore identical: status 3 gives "Send failed
// (status=3)" for either, and only code() tells them apart.
std::string sendFailed(int status)
{
    return "Send failed (status=" + std::to_string(status) + ")";
}

} // namespace

// The base class keeps the text for what(); only the code needs a member here.
PMAppError::PMAppError(Code code, const std::string &description)
    : std::runtime_error(description), m_code(code)
{}

PMAppError PMAppError::notConnected()
{
    return PMAppError(Code::notConnected, "Not connected");
}

PMAppError PMAppError::attachmentNotDownloadable()
{
    return PMAppError(Code::attachmentNotDownloadable,
                      "Attachment isn't available to download yet. Open Google Messages on your "
                      "phone and download it there first, then try again.");
}

PMAppError PMAppError::sendRefused(int status)
{
    return PMAppError(Code::sendRefused, sendFailed(status));
}

// Has the same signature as sendRefused() so that either can be passed as the `refused` function
// of PMAppModel::postSend.
PMAppError PMAppError::mediaSendRefused(int status)
{
    return PMAppError(Code::mediaSendRefused, sendFailed(status));
}

PMAppError PMAppError::sendUnanswered()
{
    return PMAppError(Code::sendUnanswered,
                      "Your phone did not confirm the message, so it may not have been sent.");
}

// Unlike sendUnanswered(), this text states that nothing was sent, so it fits only failures before
// the post. isUnanswered() is true for both.
PMAppError PMAppError::unansweredBeforeSending()
{
    return PMAppError(Code::unansweredBeforeSending,
                      "Your phone did not answer, so the message was not sent.");
}

PMAppError PMAppError::actionUnanswered()
{
    return PMAppError(Code::actionUnanswered, "Your phone did not answer.");
}

PMAppError PMAppError::stillOnThePhone()
{
    return PMAppError(Code::stillOnThePhone, "Your phone still has the message.");
}

PMAppError PMAppError::missingOutgoingParticipant()
{
    return PMAppError(Code::missingOutgoingParticipant,
                      "Conversation metadata missing outgoing participant id. Try refreshing "
                      "conversations.");
}

PMAppError PMAppError::newConversationMissing()
{
    return PMAppError(Code::newConversationMissing,
                      "The phone did not return the new conversation. Try again.");
}

} // namespace palomet
