#include "MessageListModel.h"

#include "services/Timestamps.h"

namespace palomet {

MessageListModel::MessageListModel(QObject *parent) : RowListModel<conversations::Message>(parent)
{}

QString MessageListModel::messageKey(const conversations::Message &message)
{
    // The temporary identifier first: the optimistic copy of a sent message and the phone's
    // echo of it carry the same one but different message identifiers, and must stay one row.
    if (!message.tmpid().empty())
        return QStringLiteral("t:") + QString::fromStdString(message.tmpid());
    if (!message.messageid().empty())
        return QStringLiteral("m:") + QString::fromStdString(message.messageid());
    return {};
}

QString MessageListModel::textOf(const conversations::Message &message)
{
    QStringList parts;
    for (const auto &info : message.messageinfo()) {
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
    const qsizetype index = indexOfSameMessage(rows(), message);
    return int(index);
}

QString MessageListModel::keyOf(const conversations::Message &record) const
{
    return messageKey(record);
}

bool MessageListModel::sameContent(const conversations::Message &a,
                                   const conversations::Message &b) const
{
    return a.ByteSizeLong() == b.ByteSizeLong() && a.SerializeAsString() == b.SerializeAsString();
}

} // namespace palomet
