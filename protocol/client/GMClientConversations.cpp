// GMClient's conversation, contact and thumbnail operations: one RPC each, or a request built
// for another member. The phone is the source of truth; nothing is kept here.

#include "GMClient.h"
#include "GMClientRPC.h"

namespace palomet {

namespace {

// Copies the elements out of a protobuf repeated field in their order, so that the result no
// longer depends on the response, which dies with the coroutine that decoded it. An empty field
// gives an empty list.
template <class T> QList<T> toList(const google::protobuf::RepeatedPtrField<T> &items)
{
    return QList<T>(items.begin(), items.end());
}

} // namespace

// Makes a single request without a cursor and unpacks just the conversations. A caller that wants
// to continue from a cursor, or needs the whole response, uses listConversations.
QCoro::Task<QList<conversations::Conversation>>
GMClient::fetchConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                             CancellationToken cancel)
{
    const auto response = co_await listConversations(count, folder, std::nullopt, cancel);
    co_return toList(response.conversations());
}

QCoro::Task<client::ListConversationsResponse>
GMClient::listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                            std::optional<client::Cursor> cursor, CancellationToken cancel)
{
    client::ListConversationsRequest request;
    request.set_count(count);
    request.set_folder(folder);
    // Without a cursor the field stays unset, which protobuf keeps distinct from a cursor that is
    // present but empty.
    if (cursor)
        *request.mutable_cursor() = std::move(*cursor);
    // Set before sending, so that the flag holds even when this first call fails.
    const bool fetchedBefore = std::exchange(m_conversationsFetchedOnce, true);
    // std::exchange returned the old flag: the first call sees false and goes out as
    // BUGLE_ANNOTATION, the second sees true and goes out as BUGLE_MESSAGE, as do later ones. The
    // flag belongs to the client, not to a folder, so a first call for another folder counts as
    // well, and so does one through fetchConversations.
    co_return co_await sendAndDecode<client::ListConversationsResponse>(
        rpcParams(rpc::LIST_CONVERSATIONS, &request,
                  fetchedBefore ? rpc::BUGLE_MESSAGE : rpc::BUGLE_ANNOTATION),
        cancel);
}

QCoro::Task<conversations::Conversation> GMClient::getConversation(QString conversationID,
                                                                   CancellationToken cancel)
{
    client::GetConversationRequest request;
    request.set_conversationid(conversationID.toStdString());
    const auto response = co_await sendAndDecode<client::GetConversationResponse>(
        rpcParams(rpc::GET_CONVERSATION, &request), cancel);
    // If the response carries no conversation, the protobuf accessor yields a default instance, so
    // the caller gets an empty Conversation and no error from here.
    co_return response.conversation();
}

QCoro::Task<client::GetConversationTypeResponse>
GMClient::getConversationType(QString conversationID, CancellationToken cancel)
{
    client::GetConversationTypeRequest request;
    request.set_conversationid(conversationID.toStdString());
    co_return co_await sendAndDecode<client::GetConversationTypeResponse>(
        rpcParams(rpc::GET_CONVERSATION_TYPE, &request), cancel);
}

// The common path for deleting, changing the status and muting. The request is taken by value so
// that it lives in this coroutine's frame, where the pointer given to rpcParams stays valid until
// the call completes. The response is returned as it came: success() is left for the caller to
// look at.
QCoro::Task<client::UpdateConversationResponse>
GMClient::updateConversation(client::UpdateConversationRequest request, CancellationToken cancel)
{
    co_return co_await sendAndDecode<client::UpdateConversationResponse>(
        rpcParams(rpc::UPDATE_CONVERSATION, &request), cancel);
}

// Returns the success flag of the phone's response, so false means that it answered without
// confirming the deletion.
QCoro::Task<bool> GMClient::deleteConversation(QString conversationID, std::optional<QString> phone,
                                               CancellationToken cancel)
{
    client::UpdateConversationRequest request;
    request.set_action(client::DELETE);
    request.set_conversationid(conversationID.toStdString());
    auto *data = request.mutable_deletedata();
    // The identifier goes in twice, in the request itself and in its delete data; the status and
    // mute requests repeat it in their update data likewise.
    data->set_conversationid(conversationID.toStdString());
    // Only a missing number is left out; an empty string that is present is still set.
    if (phone)
        data->set_phone(phone->toStdString());
    const auto response = co_await updateConversation(std::move(request), cancel);
    co_return response.success();
}

// The response is dropped, so completion means that an answer arrived, not that success() was
// true. A caller that must know builds the request itself and calls updateConversation.
QCoro::Task<void> GMClient::setConversationStatus(QString conversationID,
                                                  conversations::ConversationStatus status,
                                                  CancellationToken cancel)
{
    client::UpdateConversationRequest request;
    // Status and mute changes share this action value; what tells them apart is the field filled
    // in the update data, status here and mute in setConversationMuted.
    request.set_action(client::UNKNOWN_ACTION_STATUS);
    request.set_conversationid(conversationID.toStdString());
    auto *data = request.mutable_updatedata();
    data->set_conversationid(conversationID.toStdString());
    data->set_status(status);
    co_await updateConversation(std::move(request), cancel);
}

QCoro::Task<void> GMClient::setConversationMuted(QString conversationID, bool muted,
                                                 CancellationToken cancel)
{
    client::UpdateConversationRequest request;
    request.set_action(client::UNKNOWN_ACTION_STATUS);
    request.set_conversationid(conversationID.toStdString());
    auto *data = request.mutable_updatedata();
    data->set_conversationid(conversationID.toStdString());
    data->set_mute(muted ? client::MUTE : client::UNMUTE);
    co_await updateConversation(std::move(request), cancel);
}

QCoro::Task<client::GetOrCreateConversationResponse>
GMClient::getOrCreateConversation(client::GetOrCreateConversationRequest request,
                                  CancellationToken cancel)
{
    co_return co_await sendAndDecode<client::GetOrCreateConversationResponse>(
        rpcParams(rpc::GET_OR_CREATE_CONVERSATION, &request), cancel);
}

// Builds the request for getOrCreateConversation from plain numbers. Neither the numbers nor their
// count is checked here: an empty list still sends a request, with no contacts in it.
QCoro::Task<client::GetOrCreateConversationResponse>
GMClient::startConversation(QList<QString> numbers, std::optional<QString> rcsGroupName,
                            bool createRCSGroup, CancellationToken cancel)
{
    client::GetOrCreateConversationRequest request;
    // One contact per entry, in the given order and with duplicates kept; the same text fills both
    // number fields without any normalisation.
    for (const QString &number : numbers) {
        auto *contact = request.add_numbers();
        contact->set_mysteriousint(7);
        contact->set_number(number.toStdString());
        contact->set_number2(number.toStdString());
    }
    // An empty name counts as no name, so the field is then absent instead of present and blank.
    if (rcsGroupName && !rcsGroupName->isEmpty())
        request.set_rcsgroupname(rcsGroupName->toStdString());
    // The flag is written only when true; otherwise the field stays unset rather than carrying an
    // explicit false.
    if (createRCSGroup)
        request.set_creatercsgroup(true);
    co_return co_await getOrCreateConversation(std::move(request), cancel);
}

QCoro::Task<QList<conversations::Contact>> GMClient::fetchContacts(CancellationToken cancel)
{
    const auto response = co_await listContacts(cancel);
    co_return toList(response.contacts());
}

QCoro::Task<client::ListContactsResponse> GMClient::listContacts(CancellationToken cancel)
{
    client::ListContactsRequest request;
    // These values are the same on every call; callers cannot influence them.
    request.set_i1(1);
    request.set_i2(350);
    request.set_i3(50);
    co_return co_await sendAndDecode<client::ListContactsResponse>(
        rpcParams(rpc::LIST_CONTACTS, &request), cancel);
}

// Fixes the count at 8 and unpacks the contacts; listTopContacts takes another count and returns
// the whole response.
QCoro::Task<QList<conversations::Contact>> GMClient::fetchTopContacts(CancellationToken cancel)
{
    const auto response = co_await listTopContacts(8, cancel);
    co_return toList(response.contacts());
}

QCoro::Task<client::ListTopContactsResponse> GMClient::listTopContacts(std::int32_t count,
                                                                       CancellationToken cancel)
{
    client::ListTopContactsRequest request;
    request.set_count(count);
    co_return co_await sendAndDecode<client::ListTopContactsResponse>(
        rpcParams(rpc::LIST_TOP_CONTACTS, &request), cancel);
}

namespace {

// Shared by the participant and contact lookups, whose requests differ only in the RPC type.
// Identifiers keep their order and duplicates, and an empty list gives a request without
// identifiers.
client::GetThumbnailRequest thumbnailRequest(const QList<QString> &identifiers)
{
    client::GetThumbnailRequest request;
    for (const QString &identifier : identifiers)
        request.add_identifiers(identifier.toStdString());
    return request;
}

} // namespace

QCoro::Task<client::GetThumbnailResponse>
GMClient::getParticipantsThumbnail(QList<QString> identifiers, CancellationToken cancel)
{
    // Kept as a named local because rpcParams takes its address; it lives in the coroutine frame
    // until the response has been decoded.
    const auto request = thumbnailRequest(identifiers);
    co_return co_await sendAndDecode<client::GetThumbnailResponse>(
        rpcParams(rpc::GET_PARTICIPANTS_THUMBNAIL, &request), cancel);
}

// Forwards unchanged. Unlike fetchContacts it does not unpack a list: the caller gets the whole
// response.
QCoro::Task<client::GetThumbnailResponse>
GMClient::fetchParticipantsThumbnails(QList<QString> identifiers, CancellationToken cancel)
{
    co_return co_await getParticipantsThumbnail(std::move(identifiers), cancel);
}

QCoro::Task<client::GetThumbnailResponse> GMClient::getContactsThumbnail(QList<QString> identifiers,
                                                                         CancellationToken cancel)
{
    const auto request = thumbnailRequest(identifiers);
    co_return co_await sendAndDecode<client::GetThumbnailResponse>(
        rpcParams(rpc::GET_CONTACTS_THUMBNAIL, &request), cancel);
}

QCoro::Task<client::GetThumbnailResponse>
GMClient::fetchContactsThumbnails(QList<QString> identifiers, CancellationToken cancel)
{
    co_return co_await getContactsThumbnail(std::move(identifiers), cancel);
}

} // namespace palomet
