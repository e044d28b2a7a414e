/*
 * Offers a list of messages to the view without the rows of hidden status, and turns each message
 * into the values that a row displays. Rows run from m_source through m_newestFirst to the filter
 * of the base class, so a row number here must go back through both steps, which messageRowOf
 * does, before it can index the messages. data() works its values out from the message on each
 * read. Two of them also rest on state kept here, the name resolver and the identifier of the last
 * outgoing message, and a change of either is announced with dataChanged for the role concerned.
 */
#include "ConversationMessagesModel.h"

#include "Attachments.h"
#include "MessageListModel.h"
#include "MessageRules.h"
#include "MessageText.h"
#include "OutgoingMessageBuilder.h"
#include "Reactions.h"
#include "RelativeTime.h"

#include "services/Timestamps.h"

#include <conversations.pb.h>

namespace palomet::ui {

namespace {

QString qs(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QVariantList mediaItemsOf(const conversations::Message &message)
{
    QVariantList items;
    for (const MediaItem &item :
         palomet::ui::mediaItems(message, std::size_t(shownAttachmentsPerMessage))) {
        // infoIndex leads back to the part of the message that holds the content, since an item's
        // place in this list need not equal its place in the message.
        const conversations::MediaContent &media =
            message.messageinfo(item.infoIndex).mediacontent();
        const QString mimeType = qs(media.mimetype());
        const QString name = qs(media.medianame());
        // The map says whether inline data exists but does not carry the bytes; findMedia gets the
        // content itself from the message and item identifiers.
        items.append(QVariantMap{
            {QStringLiteral("id"), item.id},
            {QStringLiteral("isImage"), isImageAttachment(media)},
            {QStringLiteral("mimeType"), mimeType},
            {QStringLiteral("name"), name},
            {QStringLiteral("size"), qint64(media.size())},
            {QStringLiteral("hasInlineData"), !media.mediadata().empty()},
            {QStringLiteral("taskKey"), attachmentTaskID(media)},
            {QStringLiteral("icon"), attachmentIcon(mimeType)},
            {QStringLiteral("title"), attachmentTitle(name)},
            {QStringLiteral("detail"), attachmentDetail(mimeType, media.size())},
        });
    }
    return items;
}

QVariantList reactionsOf(const conversations::Message &message)
{
    QVariantList list;
    for (const ReactionSummary &summary : reactionSummaries(message)) {
        list.append(QVariantMap{{QStringLiteral("key"), summary.key},
                                {QStringLiteral("emoji"), summary.emoji},
                                {QStringLiteral("count"), summary.count},
                                {QStringLiteral("countText"), reactionCountText(summary.count)}});
    }
    return list;
}

} // namespace

ConversationMessagesModel::ConversationMessagesModel(QObject *parent) : RowFilterModel(parent)
{
    // This source stays in place; setMessages swaps the model behind it.
    setSourceModel(&m_newestFirst);
    // These are this model's own signals, not those of the message list, so the count is announced
    // for the rows left after filtering.
    connect(this, &QAbstractItemModel::rowsInserted, this,
            &ConversationMessagesModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ConversationMessagesModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ConversationMessagesModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this,
            &ConversationMessagesModel::countChanged);
}

QObject *ConversationMessagesModel::messages() const
{
    return m_source.data();
}

void ConversationMessagesModel::setMessages(QObject *messages)
{
    auto *source = qobject_cast<MessageListModel *>(messages);
    if (source == m_source)
        return;
    // Without this a former list would still move the status line.
    if (m_source)
        m_source->disconnect(this);
    // filterAcceptsRow reads m_source, so it is set before the new source can cause any filtering;
    // in the other order new rows would be judged by the old list.
    m_source = source;
    m_newestFirst.setSourceModel(source);
    // Qt calls slots in the order they were connected, so connecting after m_newestFirst has taken
    // the source lets whatever it connected there run before updateLastOutgoing maps rows through
    // it.
    if (source) {
        // The status line moves with the user's last message, hidden ones included, so every
        // change of the list may move it.
        connect(source, &QAbstractItemModel::rowsInserted, this,
                &ConversationMessagesModel::updateLastOutgoing);
        connect(source, &QAbstractItemModel::rowsRemoved, this,
                &ConversationMessagesModel::updateLastOutgoing);
        connect(source, &QAbstractItemModel::rowsMoved, this,
                &ConversationMessagesModel::updateLastOutgoing);
        connect(source, &QAbstractItemModel::modelReset, this,
                &ConversationMessagesModel::updateLastOutgoing);
        connect(source, &QAbstractItemModel::dataChanged, this,
                &ConversationMessagesModel::updateLastOutgoing);
    }
    // Another list may have another last outgoing message, and no list has none, so this runs for
    // a null source too.
    updateLastOutgoing();
    Q_EMIT messagesChanged();
    Q_EMIT countChanged();
}

void ConversationMessagesModel::setNameResolver(NameResolver resolver)
{
    // Sender labels are not stored but read through the resolver, so replacing it calls for a
    // refresh of that role in every row.
    m_nameResolver = std::move(resolver);
    refreshSenderLabels();
}

void ConversationMessagesModel::setAppModel(PMAppModel *model)
{
    setAppModelObject(model);
}

void ConversationMessagesModel::setAppModelObject(QObject *object)
{
    if (object == m_appModelObject)
        return;
    // The object is kept as given even when it is not a PMAppModel; in that case the typed pointer
    // is null and names come from the participant alone.
    m_appModelObject = object;
    auto *model = qobject_cast<PMAppModel *>(object);
    // On the first call there is no connection yet, and disconnecting an empty one does nothing.
    disconnect(m_contactNamesConnection);
    m_appModel = model;
    if (model) {
        // A contact name arrives after the row that asked for it has been drawn.
        m_contactNamesConnection = connect(model, &PMAppModel::contactNamesChanged, this,
                                           &ConversationMessagesModel::refreshSenderLabels);
        // The resolver is stored and may outlive the app model, so it holds a weak pointer and
        // falls back to the plain name once the model is gone.
        QPointer<PMAppModel> guarded(model);
        setNameResolver([guarded](const conversations::Participant &participant) {
            return guarded ? guarded->participantDisplayName(participant)
                           : plainParticipantName(participant);
        });
    } else {
        // An empty resolver makes data() use plainParticipantName.
        setNameResolver({});
    }
    Q_EMIT appModelChanged();
}

void ConversationMessagesModel::refreshSenderLabels()
{
    // An empty model has no first or last row to name in the signal.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {SenderLabelRole});
}

bool ConversationMessagesModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // The row passed in belongs to m_newestFirst and is translated before the message is read. One
    // that falls outside the list is left out instead of being read past the end.
    const int row = m_newestFirst.sourceRow(sourceRow);
    if (!m_source || row < 0 || row >= m_source->count())
        return false;
    return !isHiddenMessageStatus(int(m_source->at(row).messagestatus().status()));
}

int ConversationMessagesModel::messageRowOf(int row) const
{
    if (!m_source || row < 0 || row >= rowCount())
        return -1;
    // Two steps back: from the filtered row to the row of m_newestFirst, then to the row of the
    // message list. The result is checked against the count again, so callers get a usable row or
    // -1.
    const QModelIndex newestFirst = mapToSource(index(row, 0));
    if (!newestFirst.isValid())
        return -1;
    const int messageRow = m_newestFirst.sourceRow(newestFirst.row());
    return messageRow >= 0 && messageRow < m_source->count() ? messageRow : -1;
}

const conversations::Message *ConversationMessagesModel::messageAt(int row) const
{
    const int messageRow = messageRowOf(row);
    // The pointer refers to the list's own message, so it must not be kept past a change of the
    // list.
    return messageRow >= 0 ? &m_source->at(messageRow) : nullptr;
}

int ConversationMessagesModel::rowOfMessage(const QString &messageID) const
{
    if (!m_source || messageID.isEmpty())
        return -1;
    const std::string id = messageID.toStdString();
    const auto &rows = m_source->rows();
    // Searched from the end of the list, so if two messages had the same identifier the later row
    // would be found. The identifier is converted once, which spares a string conversion for each
    // row.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        // A message that the filter leaves out has no index here, and the row of an invalid index
        // is -1, the same answer as for an unknown identifier.
        if (rows[std::size_t(i)].messageid() == id)
            return mapFromSource(m_newestFirst.index(m_newestFirst.rowOfSource(i), 0)).row();
    }
    return -1;
}

QString ConversationMessagesModel::messageIDAt(int row) const
{
    const conversations::Message *message = messageAt(row);
    return message ? qs(message->messageid()) : QString();
}

bool ConversationMessagesModel::isOutgoingAt(int row) const
{
    const conversations::Message *message = messageAt(row);
    return message && isOutgoingMessage(*message);
}

const conversations::Message *ConversationMessagesModel::findMessage(const QString &messageID) const
{
    // The -1 for a message that is unknown or hidden passes through messageAt and comes out as
    // null.
    return messageAt(rowOfMessage(messageID));
}

QStringList ConversationMessagesModel::givenQuickReactions(const QString &messageID,
                                                           const QStringList &participantIDs) const
{
    const conversations::Message *message = findMessage(messageID);
    return message ? givenReactions(*message, participantIDs, quickReactions()) : QStringList();
}

const conversations::MediaContent *ConversationMessagesModel::findMedia(const QString &messageID,
                                                                        const QString &itemID) const
{
    const conversations::Message *message = findMessage(messageID);
    if (!message)
        return nullptr;
    // Only the attachments a bubble shows are ever named by the view.
    for (const MediaItem &item : mediaItems(*message, std::size_t(shownAttachmentsPerMessage))) {
        // The limit is the one mediaItemsOf uses, so the identifiers it hands out are looked up
        // among the same items. The result points into the message and lasts no longer than it
        // does.
        if (item.id == itemID)
            return &message->messageinfo(item.infoIndex).mediacontent();
    }
    return nullptr;
}

std::optional<QString>
ConversationMessagesModel::plainParticipantName(const conversations::Participant &p)
{
    // The order is the preference: first name, full name, formatted number, plain number. Text
    // that is blank after trimming is passed over, so a first name of one space and a full name of
    // "Ann Lee" give "Ann Lee".
    for (const std::string *candidate :
         {&p.firstname(), &p.fullname(), &p.formattednumber(), &p.id().number()}) {
        const QString text = qs(*candidate).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

QVariant ConversationMessagesModel::data(const QModelIndex &index, int role) const
{
    // Lower roles are left to the base class, so no role handled below may be numbered under
    // MessageIDRole.
    if (role < MessageIDRole)
        return RowFilterModel::data(index, role);
    const conversations::Message *message = messageAt(index.row());
    if (!message)
        return {};
    switch (Role(role)) {
    case MessageIDRole:
        return qs(message->messageid());
    case IsOutgoingRole:
        return isOutgoingMessage(*message);
    case IsLastOutgoingRole:
        // An empty stored identifier means there is no last outgoing message; without that test an
        // outgoing message with an empty identifier would match it.
        return isOutgoingMessage(*message) && !m_lastOutgoingMessageID.isEmpty() &&
               qs(message->messageid()) == m_lastOutgoingMessageID;
    case PrimaryTextRole:
        // A missing text becomes an empty string, so the view gets a string in either case.
        return primaryText(*message).value_or(QString());
    case SenderLabelRole: {
        // The name stays unset when the message has no sender participant, and senderLabel is
        // given that absence as it is.
        std::optional<QString> name;
        if (message->has_senderparticipant()) {
            name = m_nameResolver ? m_nameResolver(message->senderparticipant())
                                  : plainParticipantName(message->senderparticipant());
        }
        return senderLabel(*message, name).value_or(QString());
    }
    case StatusTextRole:
        return messageStatusText(int(message->messagestatus().status())).value_or(QString());
    // Worked out against the clock at the time of the read, so the same message can give another
    // text later.
    case TimeTextRole:
        return messageTimeText(dateTimeFromTimestamp(message->timestamp()),
                               QDateTime::currentDateTimeUtc());
    case FirstWebURLRole: {
        // The preview follows the first address the bubble shows: searching a long text whole
        // on every read of the row would cost as much as laying it out.
        const std::optional<QString> text = primaryText(*message);
        const std::optional<QUrl> url =
            text ? firstWebURLOfStripped(bubbleText(*text).text) : std::nullopt;
        return url ? url->toString() : QString();
    }
    case BubbleTextRole:
        return bubbleText(primaryText(*message).value_or(QString())).text;
    case IsTextTruncatedRole:
        return bubbleText(primaryText(*message).value_or(QString())).isTruncated;
    case MediaItemsRole:
        return mediaItemsOf(*message);
    case MoreMediaTextRole:
        // The difference is zero or negative when the bubble already shows every attachment, and
        // it is passed on like that.
        return moreAttachmentsText(mediaItemCount(*message) - shownAttachmentsPerMessage);
    case ReactionsRole:
        return reactionsOf(*message);
    case CanSendAgainRole:
        return OutgoingMessageBuilder::canSendAgain(*message);
    }
    return {};
}

QHash<int, QByteArray> ConversationMessagesModel::roleNames() const
{
    // Delegates reach the values by these names, so a new role needs an entry here as well as a
    // case in data().
    return {
        {MessageIDRole, "messageID"},
        {IsOutgoingRole, "isOutgoing"},
        {IsLastOutgoingRole, "isLastOutgoing"},
        {PrimaryTextRole, "primaryText"},
        {SenderLabelRole, "senderLabel"},
        {StatusTextRole, "statusText"},
        {TimeTextRole, "timeText"},
        {FirstWebURLRole, "firstWebURL"},
        {MediaItemsRole, "mediaItems"},
        {MoreMediaTextRole, "moreMediaText"},
        {ReactionsRole, "reactions"},
        {BubbleTextRole, "bubbleText"},
        {IsTextTruncatedRole, "isTextTruncated"},
        {CanSendAgainRole, "canSendAgain"},
    };
}

void ConversationMessagesModel::updateLastOutgoing()
{
    const QString next =
        m_source ? palomet::ui::lastOutgoingMessageID(m_source->rows()).value_or(QString())
                 : QString();
    // Most changes of the list leave the last outgoing message alone; leaving here spares the
    // views needless signals.
    if (next == m_lastOutgoingMessageID)
        return;
    const QString previous = m_lastOutgoingMessageID;
    // Stored before the signals go out, because views read IsLastOutgoingRole in response to them.
    // When it moves from message a to message b, both rows are refreshed: a now reads false and b
    // true.
    m_lastOutgoingMessageID = next;
    refreshRowOf(previous);
    refreshRowOf(next);
    Q_EMIT lastOutgoingMessageIDChanged();
}

void ConversationMessagesModel::refreshRowOf(const QString &messageID)
{
    const int row = rowOfMessage(messageID);
    // The former message may be gone or hidden, and either identifier may be empty; each gives -1,
    // and there is no row to refresh.
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, 0), {IsLastOutgoingRole});
}

} // namespace palomet::ui
