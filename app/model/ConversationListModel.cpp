/*
 * Turns conversation records into the values a list row draws, working out each one when a view
 * asks for it. The rows live in the base class, which learns from the overrides here what
 * identifies a record and when two are equal. Titles pass through a replaceable function, so a
 * change in what it reads has to be announced with refreshTitles(), as no record changes with it.
 */
#include "ConversationListModel.h"

#include "services/MessageSummary.h"
#include "services/Timestamps.h"

#include <QTextBoundaryFinder>

namespace palomet {

ConversationListModel::ConversationListModel(QObject *parent)
    : RowListModel<conversations::Conversation>(parent), m_titleProvider(&plainTitle)
{}

QString ConversationListModel::plainTitle(const conversations::Conversation &conversation)
{
    const QString name = QString::fromStdString(conversation.name()).trimmed();
    return name.isEmpty() ? QString::fromStdString(conversation.conversationid()) : name;
}

QString ConversationListModel::shortenedForDisplay(QString text)
{
    if (text.size() <= displayedNameLength)
        return text;
    // One unit past the limit is included, so that the finder can tell whether a cut at 256 would
    // split a character. With a surrogate pair at positions 255 and 256, 256 is no boundary and
    // the cut moves back to 255.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData(),
                                  displayedNameLength + 1);
    graphemes.setPosition(displayedNameLength);
    // Only the first characters are looked at: the rest may be megabytes.
    qsizetype end = graphemes.isAtBoundary() ? displayedNameLength : graphemes.toPreviousBoundary();
    // A single character may fill the whole stretch, leaving no earlier boundary but the start.
    // The hard cut then keeps the result from being an ellipsis alone.
    if (end <= 0)
        end = displayedNameLength;
    text.truncate(end);
    return text + QChar(0x2026);
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const conversations::Conversation &conversation = at(index.row());
    switch (role) {
    case ConversationIDRole:
        return QString::fromStdString(conversation.conversationid());
    case Qt::DisplayRole:
    case TitleRole:
        return shortenedForDisplay(m_titleProvider(conversation));
    case NameRole:
        return shortenedForDisplay(QString::fromStdString(conversation.name()));
    case SnippetRole:
        return conversationPreviewText(conversation);
    case TimestampRole:
        return dateTimeFromTimestamp(conversation.lastmessagetimestamp());
    case UnreadRole:
        return conversation.unread();
    case AvatarHexColorRole:
        return QString::fromStdString(conversation.avatarhexcolor());
    case LastMessageTimestampRole:
        return qint64(conversation.lastmessagetimestamp());
    case StatusRole:
        return int(conversation.status());
    case LatestFromMeRole:
        return qint64(conversation.latestmessage().fromme());
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return {
        {ConversationIDRole, "conversationID"},
        {TitleRole, "title"},
        {NameRole, "name"},
        {SnippetRole, "snippet"},
        {TimestampRole, "timestamp"},
        {UnreadRole, "unread"},
        {AvatarHexColorRole, "avatarHexColor"},
        {LastMessageTimestampRole, "lastMessageTimestamp"},
        {StatusRole, "status"},
        {LatestFromMeRole, "latestFromMe"},
    };
}

void ConversationListModel::setTitleProvider(TitleProvider provider)
{
    // An empty function is replaced, as data() calls the provider without testing it and calling
    // an empty one throws.
    m_titleProvider = provider ? std::move(provider) : TitleProvider(&plainTitle);
    refreshTitles();
}

void ConversationListModel::refreshTitles()
{
    // An empty list has no first or last row to name in the signal. The name role is left out
    // because it comes from the record alone.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {Qt::DisplayRole, TitleRole});
}

const conversations::Conversation *ConversationListModel::find(const QString &conversationID) const
{
    const int row = indexOf(conversationID);
    return row < 0 ? nullptr : &at(row);
}

QString ConversationListModel::conversationIDAt(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return QString::fromStdString(at(row).conversationid());
}

QString ConversationListModel::keyOf(const conversations::Conversation &record) const
{
    return QString::fromStdString(record.conversationid());
}

// The sizes are compared first, so records of different length are told apart without serializing
// either.
bool ConversationListModel::sameContent(const conversations::Conversation &a,
                                        const conversations::Conversation &b) const
{
    // Byte equality is the schema's equality.
    return a.ByteSizeLong() == b.ByteSizeLong() && a.SerializeAsString() == b.SerializeAsString();
}

} // namespace palomet
