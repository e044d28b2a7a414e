/*
 * Serves messages as list rows and finds a row from a message's identifiers. Beside the rows kept
 * by the base class it holds two indexes, one by message identifier and one by temporary
 * identifier, whose entries point at slots. The hooks for records that enter, leave or are cleared
 * keep both in step with the rows, and the lookups depend on that. An entry holds no row number:
 * the row is asked for at lookup time, so the indexes need no change when row numbers shift.
 */
#include "MessageListModel.h"

#include "services/Timestamps.h"

#include <algorithm>

namespace palomet {

MessageListModel::MessageListModel(QObject *parent) : RowListModel<conversations::Message>(parent)
{}

QString MessageListModel::messageKey(const conversations::Message &message)
{
    // The temporary identifier first: the optimistic copy of a sent message and the phone's
    // echo of it carry the same one but different message identifiers, and must stay one row.
    // (Two of the phone's messages that carry the same one are two messages all the same, with
    // a row each: rows are matched by key as a multiset, and found by indexOfMessage.)
    if (!message.tmpid().empty())
        return QStringLiteral("t:") + QString::fromStdString(message.tmpid());
    // The prefixes keep the two kinds apart: a temporary identifier 5 gives "t:5", a message
    // identifier 5 gives "m:5".
    if (!message.messageid().empty())
        return QStringLiteral("m:") + QString::fromStdString(message.messageid());
    return {};
}

QString MessageListModel::textOf(const conversations::Message &message)
{
    QStringList parts;
    for (const auto &info : message.messageinfo()) {
        // Parts without text content are skipped: "a", a picture and "b" give two lines, and a
        // message of pictures alone gives an empty string.
        if (info.has_messagecontent())
            parts.append(QString::fromStdString(info.messagecontent().content()));
    }
    return parts.join(QLatin1Char('\n'));
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const conversations::Message &message = at(index.row());
    switch (role) {
    case MessageIDRole:
        return QString::fromStdString(message.messageid());
    case TmpIDRole:
        return QString::fromStdString(message.tmpid());
    case ParticipantIDRole:
        return QString::fromStdString(message.participantid());
    case Qt::DisplayRole:
    case TextRole:
        return textOf(message);
    case TimestampRole:
        return dateTimeFromTimestamp(message.timestamp());
    case StatusRole:
        return int(message.messagestatus().status());
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {MessageIDRole, "messageID"},         {TmpIDRole, "tmpID"},
        {ParticipantIDRole, "participantID"}, {TextRole, "text"},
        {TimestampRole, "timestamp"},         {StatusRole, "status"},
    };
}

int MessageListModel::indexOfMessage(const conversations::Message &message) const
{
    const int byMessageID = firstRowOf(m_byMessageID, message.messageid());
    if (byMessageID >= 0)
        return byMessageID;
    // Reached also when the message has no message identifier, as firstRowOf() answers -1 for an
    // empty one.
    return firstRowOf(m_byTmpID, message.tmpid(),
                      [&](const conversations::Message &row) { return sameSend(row, message); });
}

int MessageListModel::indexOfPhonesCopy(const std::string &tmpID) const
{
    return firstRowOf(m_byTmpID, tmpID, &isPhonesCopy);
}

int MessageListModel::indexOfIdentifier(const std::string &id) const
{
    const int byMessageID = firstRowOf(m_byMessageID, id);
    const int byTmpID = firstRowOf(m_byTmpID, id);
    // At least one is -1 here, so the larger is the row that was found, or -1 if neither was: -1
    // and 4 give 4.
    if (byMessageID < 0 || byTmpID < 0)
        return std::max(byMessageID, byTmpID);
    return std::min(byMessageID, byTmpID);
}

void MessageListModel::recordEntered(const Slot &slot)
{
    enter(m_byMessageID, slot.record->messageid(), slot);
    enter(m_byTmpID, slot.record->tmpid(), slot);
}

// Must run while the record still carries the identifiers it was entered with, as they are read
// from it again to look up the entries.
void MessageListModel::recordLeaving(const Slot &slot)
{
    leave(m_byMessageID, slot.record->messageid(), slot);
    leave(m_byTmpID, slot.record->tmpid(), slot);
}

void MessageListModel::recordsCleared()
{
    m_byMessageID.clear();
    m_byTmpID.clear();
}

void MessageListModel::enter(Index &index, const std::string &id, const Slot &slot)
{
    if (!id.empty())
        index.emplace(std::string_view(id), &slot);
}

void MessageListModel::leave(Index &index, const std::string &id, const Slot &slot)
{
    if (id.empty())
        return;
    const auto [first, last] = index.equal_range(std::string_view(id));
    for (auto it = first; it != last; ++it) {
        // Several rows may share an identifier. The slot's address picks out the entry of this
        // one, so a slot must keep its address while it is entered.
        if (it->second == &slot) {
            index.erase(it);
            return;
        }
    }
}

int MessageListModel::firstRowOf(const Index &index, const std::string &id,
                                 const std::function<bool(const conversations::Message &)> &accept)
    const
{
    if (id.empty())
        return -1;
    const auto [first, last] = index.equal_range(std::string_view(id));
    int found = -1;
    for (auto it = first; it != last; ++it) {
        if (accept && !accept(*it->second->record))
            continue;
        // Entries under one identifier need not come in row order, so every accepted one is
        // compared: rows 7 and 3 give 3.
        const int row = rowOfSlot(it->second);
        if (found < 0 || row < found)
            found = row;
    }
    return found;
}

QString MessageListModel::keyOf(const conversations::Message &record) const
{
    return messageKey(record);
}

// A difference in a field that no role shows counts as well.
bool MessageListModel::sameContent(const conversations::Message &a,
                                   const conversations::Message &b) const
{
    return a.ByteSizeLong() == b.ByteSizeLong() && a.SerializeAsString() == b.SerializeAsString();
}

} // namespace palomet
