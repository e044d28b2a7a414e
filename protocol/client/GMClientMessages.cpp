// GMClient's message operations: listing, sending, reactions, deletion, read receipts, typing,
// the activity notice and the full-size image request.

#include "GMClient.h"
#include "GMClientRPC.h"

namespace palomet {

// Fetches without a cursor and drops the one in the response. Callers that want to go on to
// further messages use listMessagesPage instead.
QCoro::Task<QList<conversations::Message>>
GMClient::fetchMessages(QString conversationID, std::int64_t count, CancellationToken cancel)
{
    const auto response =
        co_await listMessages(std::move(conversationID), count, std::nullopt, cancel);
    co_return QList<conversations::Message>(response.messages().begin(), response.messages().end());
}

// Builds the request for both fetchMessages and listMessagesPage, so a change here reaches both.
// The count goes out as given, without a range check.
QCoro::Task<client::ListMessagesResponse>
GMClient::listMessages(QString conversationID, std::int64_t count,
                       std::optional<client::Cursor> cursor, CancellationToken cancel)
{
    client::ListMessagesRequest request;
    request.set_conversationid(conversationID.toStdString());
    request.set_count(count);
    // Without a cursor the field stays unset, which is not the same on the wire as an empty
    // cursor.
    if (cursor)
        *request.mutable_cursor() = std::move(*cursor);
    co_return co_await sendAndDecode<client::ListMessagesResponse>(
        rpcParams(rpc::LIST_MESSAGES, &request), cancel);
}

// One step of a paged listing. The caller passes the returned cursor to the next call and stops
// when it gets nullopt: a first call with no cursor may return cursor A, a second call with A may
// return none, and the listing ends there.
QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
GMClient::listMessagesPage(QString conversationID, std::int64_t count,
                           std::optional<client::Cursor> cursor, CancellationToken cancel)
{
    const auto response =
        co_await listMessages(std::move(conversationID), count, std::move(cursor), cancel);
    std::optional<client::Cursor> next;
    // Tests for presence, so a response without a cursor gives nullopt and not a default cursor
    // that would look like another page.
    if (response.has_cursor())
        next = response.cursor();
    co_return std::make_pair(
        QList<conversations::Message>(response.messages().begin(), response.messages().end()),
        std::move(next));
}

// Sets only the conversation and the text. A message that needs other fields is built by the
// caller and given to sendMessage.
QCoro::Task<client::SendMessageResponse> GMClient::sendText(QString conversationID, QString text,
                                                            CancellationToken cancel)
{
    client::SendMessageRequest request;
    request.set_conversationid(conversationID.toStdString());
    request.mutable_messagepayload()
        ->mutable_messagepayloadcontent()
        ->mutable_messagecontent()
        ->set_content(text.toStdString());
    co_return co_await sendMessage(std::move(request), cancel);
}

// Sends the request as the caller built it, adding and checking nothing. It is taken by value, so
// the object whose address goes to rpcParams lives in this coroutine's frame.
QCoro::Task<client::SendMessageResponse> GMClient::sendMessage(client::SendMessageRequest request,
                                                               CancellationToken cancel)
{
    co_return co_await sendAndDecode<client::SendMessageResponse>(
        rpcParams(rpc::SEND_MESSAGE, &request), cancel);
}

// Builds the reaction from a plain emoji string. The action passes through unchanged, so the same
// method serves whichever action the caller names. The decoded response is dropped; callers that
// need it use sendReaction.
QCoro::Task<void> GMClient::react(QString messageID, QString emoji,
                                  client::SendReactionRequest::Action action,
                                  CancellationToken cancel)
{
    client::SendReactionRequest request;
    request.set_messageid(messageID.toStdString());
    auto *reaction = request.mutable_reactiondata();
    reaction->set_unicode(emoji.toStdString());
    // Every emoji goes as a custom one, also the plain ones the phone knows by type.
    reaction->set_type(conversations::CUSTOM);
    request.set_action(action);
    co_await sendReaction(std::move(request), cancel);
}

// For requests built by the caller, with the response returned. Unlike react, it does not force
// the type to CUSTOM.
QCoro::Task<client::SendReactionResponse>
GMClient::sendReaction(client::SendReactionRequest request, CancellationToken cancel)
{
    co_return co_await sendAndDecode<client::SendReactionResponse>(
        rpcParams(rpc::SEND_REACTION, &request), cancel);
}

// Reduces the response to its success flag. An empty reply payload decodes to default fields, so
// it counts as false, not as a deletion.
QCoro::Task<bool> GMClient::deleteMessageByID(QString messageID, CancellationToken cancel)
{
    client::DeleteMessageRequest request;
    request.set_messageid(messageID.toStdString());
    const auto response = co_await deleteMessage(std::move(request), cancel);
    co_return response.success();
}

// Returns the full response, from which deleteMessageByID takes only the flag.
QCoro::Task<client::DeleteMessageResponse>
GMClient::deleteMessage(client::DeleteMessageRequest request, CancellationToken cancel)
{
    co_return co_await sendAndDecode<client::DeleteMessageResponse>(
        rpcParams(rpc::DELETE_MESSAGE, &request), cancel);
}

// Names one message together with its conversation. It goes through send and not sendAndDecode, so
// no typed response is decoded and the caller gets no result.
QCoro::Task<void> GMClient::markRead(QString conversationID, QString messageID,
                                     CancellationToken cancel)
{
    client::MessageReadRequest request;
    request.set_conversationid(conversationID.toStdString());
    request.set_messageid(messageID.toStdString());
    co_await send(rpcParams(rpc::MESSAGE_READ, &request), cancel);
}

// Common path of the typing notices. startTyping and startTypingWithSIM both pass true, so a
// caller that wants to report the end of typing calls this directly with false.
QCoro::Task<void> GMClient::setTyping(QString conversationID, bool typing,
                                      std::optional<settings::SIMPayload> sim,
                                      CancellationToken cancel)
{
    client::TypingUpdateRequest request;
    auto *data = request.mutable_data();
    data->set_conversationid(conversationID.toStdString());
    data->set_typing(typing);
    // Left unset when no SIM is given, so the request does not carry an empty SIM record.
    if (sim)
        *request.mutable_simpayload() = std::move(*sim);
    co_await send(rpcParams(rpc::TYPING_UPDATES, &request), cancel);
}

QCoro::Task<void> GMClient::startTyping(QString conversationID, CancellationToken cancel)
{
    co_await setTyping(std::move(conversationID), true, std::nullopt, cancel);
}

// Takes the SIM by value and moves it on, so the caller's copy need not outlive the call.
QCoro::Task<void> GMClient::startTypingWithSIM(QString conversationID, settings::SIMPayload sim,
                                               CancellationToken cancel)
{
    co_await setTyping(std::move(conversationID), true, std::move(sim), cancel);
}

// The request has a single field to set, and it is set to true; the typed response goes back to
// the caller unexamined.
QCoro::Task<client::NotifyDittoActivityResponse>
GMClient::notifyDittoActivity(CancellationToken cancel)
{
    client::NotifyDittoActivityRequest request;
    request.set_success(true);
    co_return co_await sendAndDecode<client::NotifyDittoActivityResponse>(
        rpcParams(rpc::NOTIFY_DITTO_ACTIVITY, &request), cancel);
}

// Needs both IDs, the message's and the action message's, and sends them as given. The response is
// returned whole; nothing is downloaded or stored here.
QCoro::Task<client::GetFullSizeImageResponse>
GMClient::getFullSizeImage(QString messageID, QString actionMessageID, CancellationToken cancel)
{
    client::GetFullSizeImageRequest request;
    request.set_messageid(messageID.toStdString());
    request.set_actionmessageid(actionMessageID.toStdString());
    co_return co_await sendAndDecode<client::GetFullSizeImageResponse>(
        rpcParams(rpc::GET_FULL_SIZE_IMAGE, &request), cancel);
}

} // namespace palomet
