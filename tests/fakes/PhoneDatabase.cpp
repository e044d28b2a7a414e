/*
 * Keeps a simulated phone's messages in memory and answers client requests by building protobuf
 * responses from them. Conversations sit in one list and messages in a map keyed by conversation
 * id, so only that id string ties the two together. Incoming and sent messages both end in
 * addMessage, which fills in blanks, stores the message and has touch refresh the conversation's
 * preview. The two paged listings share page for sorting and cursors. A conversation has to exist
 * before its messages are added, or their sender and its preview stay unset.
 */
#include "PhoneDatabase.h"

#include <algorithm>

namespace palomet::fakes {

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

bool inFolder(conversations::ConversationStatus status, int folder)
{
    // Any folder value not named here lists everything except deleted conversations, so archived
    // and spam ones appear there although the inbox leaves them out.
    switch (folder) {
    case client::ListConversationsRequest::INBOX:
        return status == conversations::UNKNOWN_CONVERSATION_STATUS ||
               status == conversations::ACTIVE;
    case client::ListConversationsRequest::ARCHIVE:
        return status == conversations::ARCHIVED || status == conversations::KEEP_ARCHIVED;
    case client::ListConversationsRequest::SPAM_BLOCKED:
        return status == conversations::SPAM_FOLDER || status == conversations::BLOCKED_FOLDER;
    default:
        return status != conversations::DELETED;
    }
}

// The page after `cursor` (or the first page), newest first, and the cursor of the next page.
template <class T, class IdOf, class TimeOf>
QList<T> page(QList<T> items, qint64 count, const client::Cursor *cursor, IdOf idOf, TimeOf timeOf,
              client::Cursor *next, bool *hasNext)
{
    // The sort is stable, so items with equal times keep their stored order and successive pages
    // agree on where each item stands. It works on this function's own copy and leaves the stored
    // order alone.
    std::stable_sort(items.begin(), items.end(),
                     [&](const T &a, const T &b) { return timeOf(a) > timeOf(b); });
    qsizetype start = 0;
    if (cursor && !cursor->lastitemid().empty()) {
        // Starting from the end makes an id that is not in the list give an empty page with no
        // next cursor, not the first page again. Only the id is looked up; the cursor's timestamp
        // is not read.
        start = items.size();
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (idOf(items[i]) == cursor->lastitemid()) {
                start = i + 1;
                break;
            }
        }
    }
    // A count of zero or less means 25. With 30 items and count 0, the first page holds items 0 to
    // 24, and 0 + 25 < 30 asks for a cursor. The second starts at 25 and holds 5 items; 25 + 5 <
    // 30 is false, so it has none.
    const qsizetype limit = count > 0 ? qsizetype(count) : 25;
    QList<T> out = items.mid(start, limit);
    *hasNext = start + out.size() < items.size() && !out.isEmpty();
    // The cursor names the last item handed out and the next call resumes right after it, so newer
    // items arriving at the top do not shift the following page.
    if (*hasNext) {
        next->set_lastitemid(idOf(out.constLast()));
        next->set_lastitemtimestamp(timeOf(out.constLast()));
    }
    return out;
}

} // namespace

// Puts the owner first, then one participant per number. The returned reference points into
// m_conversations, so use it before another conversation is added or removed.
conversations::Conversation &
PhoneDatabase::addConversation(const QString &conversationId, const QString &name,
                               const QStringList &numbers, conversations::ConversationStatus status)
{
    // Dropping an earlier conversation with the same id keeps ids unique, which the lookups by id
    // rely on. Messages already stored under that id stay in m_messages.
    m_conversations.removeIf([&](const conversations::Conversation &c) {
        return c.conversationid() == s(conversationId);
    });
    conversations::Conversation c;
    c.set_conversationid(s(conversationId));
    c.set_name(s(name));
    c.set_status(status);
    c.set_isgroupchat(numbers.size() > 1);
    c.set_type(conversations::SMS);
    c.set_defaultoutgoingid(selfParticipantId);
    c.set_avatarhexcolor("#1a73e8");
    c.set_lastmessagetimestamp(nowMicros());
    auto *self = c.add_participants();
    self->mutable_id()->set_type(conversations::PHONE);
    self->mutable_id()->set_number(selfNumber);
    self->mutable_id()->set_participantid(selfParticipantId);
    self->set_isme(true);
    self->set_isvisible(true);
    for (const QString &number : numbers) {
        auto *p = c.add_participants();
        // One counter starting at 10 serves all conversations, which keeps these ids clear of the
        // owner's "1". The same number gets a new id in each conversation: after seedSample on a
        // new database, Alice is 10 in "100" and 12 in "300".
        const std::string pid = std::to_string(m_nextParticipant++);
        p->mutable_id()->set_type(conversations::PHONE);
        p->mutable_id()->set_number(s(number));
        p->mutable_id()->set_participantid(pid);
        // In a one-to-one conversation its name is also the other person's name. In a group it
        // names the group, so each member goes by number instead.
        p->set_fullname(numbers.size() == 1 ? s(name) : s(number));
        p->set_firstname(p->fullname());
        p->set_formattednumber(s(number));
        p->set_isvisible(true);
        p->set_avatarhexcolor("#e8710a");
        c.add_otherparticipants(pid);
    }
    m_conversations.append(c);
    return m_conversations.last();
}

// Gives null for an unknown id. The pointer leads into m_conversations, so edits through it are
// kept, but it must not be held across a call that adds or removes conversations.
conversations::Conversation *PhoneDatabase::conversation(const QString &conversationId)
{
    for (auto &c : m_conversations) {
        if (c.conversationid() == s(conversationId))
            return &c;
    }
    return nullptr;
}

QList<conversations::Conversation> PhoneDatabase::conversations() const
{
    return m_conversations;
}

QString PhoneDatabase::nextMessageId()
{
    // One counter serves all conversations, because message and deleteMessage search by message id
    // alone and need it to be unique across them.
    return QString::number(m_nextMessage++);
}

// Copies the summary of m into c. The caller decides that m is the latest message; its time is not
// compared with the one c already holds.
void PhoneDatabase::touch(conversations::Conversation &c, const conversations::Message &m)
{
    c.set_lastmessagetimestamp(m.timestamp());
    c.set_latestmessageid(m.messageid());
    auto *latest = c.mutable_latestmessage();
    // Without this, the text of the previous latest message would remain when the new one has only
    // media. In that case the display content is left empty.
    latest->Clear();
    for (const auto &info : m.messageinfo()) {
        if (info.has_messagecontent()) {
            latest->set_displaycontent(info.messagecontent().content());
            break;
        }
    }
    latest->set_fromme(m.participantid() == selfParticipantId ? 1 : 0);
    latest->mutable_latestmessagestatus()->set_status(m.messagestatus().status());
}

// An unknown conversation id is no error: the message is stored under it without a sender. The
// sender also stays unset when no participant has fromNumber. With neither text nor media, one
// empty text part is added.
conversations::Message
PhoneDatabase::addIncomingText(const QString &conversationId, const QString &text,
                               const QString &fromNumber,
                               const QList<conversations::MediaContent> &media)
{
    conversations::Message m;
    m.set_conversationid(s(conversationId));
    m.mutable_messagestatus()->set_status(conversations::INCOMING_COMPLETE);
    // A photo sent alone carries no text part.
    if (!text.isEmpty() || media.isEmpty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(s(text));
    for (const auto &item : media)
        *m.add_messageinfo()->mutable_mediacontent() = item;
    if (auto *c = conversation(conversationId)) {
        for (const auto &p : c->participants()) {
            // The owner comes first in the participant list, so without this skip an empty
            // fromNumber would make the owner the sender.
            if (p.isme())
                continue;
            if (fromNumber.isEmpty() || p.id().number() == s(fromNumber)) {
                m.set_participantid(p.id().participantid());
                *m.mutable_senderparticipant() = p;
                break;
            }
        }
        // Set here and not in addMessage, because storeSent also goes through addMessage and the
        // owner's own messages must not mark the conversation unread.
        c->set_unread(true);
    }
    return addMessage(m);
}

conversations::Message PhoneDatabase::addMessage(conversations::Message message)
{
    // An id or time set by the caller is kept; an empty id or a zero time counts as not given. The
    // caller learns the new values from the returned copy, and changing that copy does not change
    // the stored message.
    if (message.messageid().empty())
        message.set_messageid(s(nextMessageId()));
    if (message.timestamp() == 0)
        message.set_timestamp(nowMicros());
    const QString conv = QString::fromStdString(message.conversationid());
    // The index operator creates the list on first use, so messages whose conversation does not
    // exist are kept as well.
    m_messages[conv].append(message);
    if (auto *c = conversation(conv))
        touch(*c, message);
    return message;
}

// Searches every conversation and gives null when nothing matches. Edits through the pointer
// change the stored message but not the preview in its conversation. Do not hold it while messages
// are added or removed.
conversations::Message *PhoneDatabase::message(const QString &messageId)
{
    for (auto &list : m_messages) {
        for (auto &m : list) {
            if (m.messageid() == s(messageId))
                return &m;
        }
    }
    return nullptr;
}

QList<conversations::Message> PhoneDatabase::messages(const QString &conversationId) const
{
    // An unknown id gives an empty list and adds no entry to the map.
    return m_messages.value(conversationId);
}

conversations::Contact &PhoneDatabase::addContact(const QString &contactId, const QString &name,
                                                  const QString &number)
{
    conversations::Contact c;
    c.set_participantid(s(contactId));
    c.set_contactid(s(contactId));
    c.set_name(s(name));
    c.set_avatarhexcolor("#188038");
    auto *n = c.mutable_number();
    n->set_mysteriousint(7);
    n->set_number(s(number));
    n->set_number2(s(number));
    n->set_formattednumber(s(number));
    // A repeated contact id is appended as a second contact, unlike addConversation, which
    // replaces.
    m_contacts.append(c);
    return m_contacts.last();
}

void PhoneDatabase::setThumbnail(const QString &identifier, const QByteArray &image, int width,
                                 int height)
{
    // Width and height are recorded as given, not measured from the image. A second call for the
    // same identifier replaces the first.
    client::ThumbnailData data;
    data.set_imagebuffer(image.toStdString());
    data.mutable_dimensions()->set_width(width);
    data.mutable_dimensions()->set_height(height);
    m_thumbnails[identifier] = data;
}

void PhoneDatabase::seedSample()
{
    // Each conversation is added before its texts so that addIncomingText can find the sender. On
    // a new database the participants get ids 10 to 13 and the messages 1000 to 1003.
    addConversation("100", "Alice", {"+15550000100"});
    addIncomingText("100", "Hi, are we still on for lunch?");
    addConversation("200", "Bob", {"+15550000200"});
    addIncomingText("200", "Call me when you can");
    addConversation("300", "Climbing group", {"+15550000100", "+15550000300"});
    addIncomingText("300", "Saturday 9am at the gym", "+15550000300");
    addIncomingText("300", "I'll bring the rope", "+15550000100");
    addContact("c1", "Alice", "+15550000100");
    addContact("c2", "Bob", "+15550000200");
    addContact("c3", "Carol", "+15550000300");
    setThumbnail("c1", QByteArray::fromHex("89504e470d0a1a0a0000"));
    // Contact "c3" is given no image, so a thumbnails request for it comes back without an entry.
    setThumbnail("c2", QByteArray::fromHex("ffd8ffe000104a464946"));
}

client::ListConversationsResponse
PhoneDatabase::listConversations(const client::ListConversationsRequest &r) const
{
    // The folder filter runs before paging, so count and cursor refer to this folder alone. A
    // cursor naming a conversation that has since left the folder gives an empty page.
    QList<conversations::Conversation> matching;
    for (const auto &c : m_conversations) {
        if (inFolder(c.status(), r.folder()))
            matching.append(c);
    }
    client::ListConversationsResponse out;
    bool hasNext = false;
    client::Cursor next;
    const auto items = page(
        matching, r.count(), r.has_cursor() ? &r.cursor() : nullptr,
        [](const conversations::Conversation &c) { return c.conversationid(); },
        [](const conversations::Conversation &c) { return c.lastmessagetimestamp(); }, &next,
        &hasNext);
    for (const auto &c : items)
        *out.add_conversations() = c;
    if (hasNext)
        *out.mutable_cursor() = next;
    return out;
}

client::ListMessagesResponse PhoneDatabase::listMessages(const client::ListMessagesRequest &r) const
{
    const auto all = m_messages.value(QString::fromStdString(r.conversationid()));
    client::ListMessagesResponse out;
    bool hasNext = false;
    client::Cursor next;
    const auto items = page(
        all, r.count(), r.has_cursor() ? &r.cursor() : nullptr,
        [](const conversations::Message &m) { return m.messageid(); },
        [](const conversations::Message &m) { return m.timestamp(); }, &next, &hasNext);
    for (const auto &m : items)
        *out.add_messages() = m;
    // The total covers the whole conversation, not the page: with 30 messages and a count of 10,
    // the answer holds 10 messages and a total of 30.
    out.set_totalmessages(all.size());
    if (hasNext)
        *out.mutable_cursor() = next;
    return out;
}

client::GetConversationResponse
PhoneDatabase::getConversation(const client::GetConversationRequest &r) const
{
    // For an unknown id the conversation field is never set, which is how the caller can tell.
    client::GetConversationResponse out;
    for (const auto &c : m_conversations) {
        if (c.conversationid() == r.conversationid())
            *out.mutable_conversation() = c;
    }
    return out;
}

client::GetConversationTypeResponse
PhoneDatabase::getConversationType(const client::GetConversationTypeRequest &r) const
{
    client::GetConversationTypeResponse out;
    for (const auto &c : m_conversations) {
        if (c.conversationid() == r.conversationid()) {
            out.set_conversationid(c.conversationid());
            out.set_type(int(c.type()));
            out.set_bool1(c.isgroupchat());
        }
    }
    return out;
}

client::UpdateConversationResponse
PhoneDatabase::updateConversation(const client::UpdateConversationRequest &r)
{
    client::UpdateConversationResponse out;
    const QString id = QString::fromStdString(r.conversationid());
    auto *c = conversation(id);
    // An unknown conversation gets the default response, with success not set.
    if (!c)
        return out;
    if (r.has_deletedata() && r.action() == client::DELETE) {
        // c points into this list and is no longer valid after the removal, so the rest of the
        // branch works with id, which is a separate copy.
        m_conversations.removeIf(
            [&](const conversations::Conversation &x) { return x.conversationid() == s(id); });
        m_messages.remove(id);
        out.set_success(true);
    } else if (r.has_updatedata()) {
        const auto &d = r.updatedata();
        if (d.data_case() == client::UpdateConversationData::kStatus)
            c->set_status(d.status());
        else if (d.data_case() == client::UpdateConversationData::kMute) {
            // The mute state is kept in m_muted and is read back through isMuted. Any value other
            // than MUTE unmutes.
            if (d.mute() == client::MUTE)
                m_muted.insert(id);
            else
                m_muted.remove(id);
        }
        out.set_success(d.data_case() != client::UpdateConversationData::DATA_NOT_SET);
    }
    return out;
}

client::GetOrCreateConversationResponse
PhoneDatabase::getOrCreateConversation(const client::GetOrCreateConversationRequest &r)
{
    client::GetOrCreateConversationResponse out;
    QStringList numbers;
    for (const auto &n : r.numbers())
        numbers.append(QString::fromStdString(n.number()));
    if (numbers.isEmpty())
        return out;
    // Both sides are sorted so that the order of numbers does not matter. A request for B and A
    // finds the conversation with A and B, but a request for A alone does not. Numbers must match
    // character for character.
    QStringList wanted = numbers;
    wanted.sort();
    for (const auto &c : m_conversations) {
        QStringList have;
        for (const auto &p : c.participants()) {
            if (!p.isme())
                have.append(QString::fromStdString(p.id().number()));
        }
        have.sort();
        // A request to create an RCS group skips reuse, even when a conversation with the same
        // members exists.
        if (have == wanted && !r.creatercsgroup()) {
            *out.mutable_conversation() = c;
            out.set_status(client::GetOrCreateConversationResponse::SUCCESS);
            return out;
        }
    }
    const QString name = r.has_rcsgroupname() ? QString::fromStdString(r.rcsgroupname())
                                              : numbers.join(QStringLiteral(", "));
    // c refers to the stored conversation, so the RCS type set below is kept in the list and also
    // reaches the response, which is copied afterwards.
    auto &c = addConversation(QString::number(m_nextConversation++), name, numbers);
    if (r.creatercsgroup())
        c.set_type(conversations::RCS);
    *out.mutable_conversation() = c;
    out.set_status(r.creatercsgroup() ? client::GetOrCreateConversationResponse::CREATE_RCS
                                      : client::GetOrCreateConversationResponse::SUCCESS);
    return out;
}

client::DeleteMessageResponse PhoneDatabase::deleteMessage(const client::DeleteMessageRequest &r)
{
    client::DeleteMessageResponse out;
    // The id is looked for under every conversation, and success stays unset when none of them
    // held it.
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        QList<conversations::Message> &list = it.value();
        const auto removed = list.removeIf(
            [&](const conversations::Message &m) { return m.messageid() == r.messageid(); });
        if (removed == 0)
            continue;
        out.set_success(true);
        // As a phone does, the conversation's latest message is the newest one left.
        conversations::Conversation *c = conversation(it.key());
        // If another message was the latest, the preview is still right and needs no change.
        if (!c || c->latestmessageid() != r.messageid())
            continue;
        const auto newest =
            std::max_element(list.cbegin(), list.cend(), [](const auto &a, const auto &b) {
                return a.timestamp() < b.timestamp();
            });
        if (newest != list.cend()) {
            touch(*c, *newest);
        } else {
            // No message is left to show, so the preview is emptied. The conversation's last
            // message time stays, and with it its place in listConversations.
            c->clear_latestmessage();
            c->clear_latestmessageid();
        }
    }
    return out;
}

client::SendReactionResponse PhoneDatabase::sendReaction(const client::SendReactionRequest &r)
{
    client::SendReactionResponse out;
    auto *m = message(QString::fromStdString(r.messageid()));
    if (!m)
        return out;
    auto *reactions = m->mutable_reactions();
    // The owner has at most one reaction per message: take it away first.
    for (int i = reactions->size() - 1; i >= 0; --i) {
        // Both loops run backwards, so deleting an element does not shift the ones still to be
        // visited.
        auto *ids = reactions->Mutable(i)->mutable_participantids();
        for (int j = ids->size() - 1; j >= 0; --j) {
            // REMOVE takes the owner off only the reaction with the same unicode; other actions
            // take the owner off whatever is there. If the owner and participant 12 both reacted
            // with A, switching to B leaves A with 12 alone and adds B for the owner.
            if (ids->Get(j) == selfParticipantId &&
                (r.action() != client::SendReactionRequest::REMOVE ||
                 reactions->Get(i).data().unicode() == r.reactiondata().unicode()))
                ids->DeleteSubrange(j, 1);
        }
        // An entry goes once its last participant is gone, so no reaction remains without someone
        // behind it.
        if (ids->empty())
            reactions->DeleteSubrange(i, 1);
    }
    if (r.action() == client::SendReactionRequest::ADD ||
        r.action() == client::SendReactionRequest::SWITCH) {
        auto *entry = reactions->Add();
        *entry->mutable_data() = r.reactiondata();
        entry->add_participantids(selfParticipantId);
    }
    out.set_success(true);
    return out;
}

void PhoneDatabase::markRead(const client::MessageReadRequest &r)
{
    // Clears the flag for the whole conversation; an unknown id is ignored.
    if (auto *c = conversation(QString::fromStdString(r.conversationid())))
        c->set_unread(false);
}

void PhoneDatabase::typing(const client::TypingUpdateRequest &r)
{
    // Each request overwrites the last one. Typing in "100" gives "100:1", and stopping gives
    // "100:0".
    m_lastTyping = QStringLiteral("%1:%2")
                       .arg(QString::fromStdString(r.data().conversationid()))
                       .arg(r.data().typing() ? 1 : 0);
}

void PhoneDatabase::updateSettings(const client::SettingsUpdateRequest &r)
{
    // A request without push settings leaves the earlier value in place.
    if (r.has_pushsettings())
        m_pushEnabled = r.pushsettings().enabled();
}

client::ListContactsResponse PhoneDatabase::listContacts() const
{
    client::ListContactsResponse out;
    for (const auto &c : m_contacts)
        *out.add_contacts() = c;
    return out;
}

client::ListTopContactsResponse
PhoneDatabase::listTopContacts(const client::ListTopContactsRequest &r) const
{
    client::ListTopContactsResponse out;
    // Takes contacts in the order they were added, with no ranking, and stops early when there are
    // fewer than asked for.
    for (qsizetype i = 0; i < m_contacts.size() && i < r.count(); ++i)
        *out.add_contacts() = m_contacts[i];
    return out;
}

client::GetThumbnailResponse PhoneDatabase::thumbnails(const client::GetThumbnailRequest &r) const
{
    client::GetThumbnailResponse out;
    for (const auto &id : r.identifiers()) {
        const QString key = QString::fromStdString(id);
        // Unknown identifiers are skipped, so the answer can be shorter than the request. Match
        // entries by their identifier, not by position.
        if (!m_thumbnails.contains(key))
            continue;
        auto *t = out.add_thumbnail();
        t->set_identifier(id);
        *t->mutable_data() = m_thumbnails.value(key);
    }
    return out;
}

std::optional<conversations::Message> PhoneDatabase::storeSent(const client::SendMessageRequest &r)
{
    // Checked before anything is built, so a send to an unknown conversation stores nothing.
    const auto *c = conversation(QString::fromStdString(r.conversationid()));
    if (!c)
        return std::nullopt;
    conversations::Message m;
    m.set_conversationid(r.conversationid());
    m.set_participantid(selfParticipantId);
    // A phone reports the user's own messages with the user as their sender.
    for (const auto &p : c->participants()) {
        if (p.isme()) {
            *m.mutable_senderparticipant() = p;
            break;
        }
    }
    m.mutable_messagestatus()->set_status(conversations::OUTGOING_COMPLETE);
    // The request's own tmpid wins; the one in the payload is used only when that is empty.
    m.set_tmpid(r.tmpid().empty() ? r.messagepayload().tmpid() : r.tmpid());
    for (const auto &info : r.messagepayload().messageinfo())
        *m.add_messageinfo() = info;
    // Text may also arrive here, outside the messageinfo list. It is added after the listed parts,
    // and empty text adds no part.
    const auto &content = r.messagepayload().messagepayloadcontent();
    if (content.has_messagecontent() && !content.messagecontent().content().empty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(
            content.messagecontent().content());
    if (r.has_reply())
        m.mutable_replymessage()->set_messageid(r.reply().messageid());
    return addMessage(m);
}

} // namespace palomet::fakes
