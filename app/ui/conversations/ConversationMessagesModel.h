#pragma once

#include "PMAppModel.h"

#include "common/ReversedRowsModel.h"
#include "common/RowFilterModel.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace conversations {
class MediaContent;
class Message;
class Participant;
} // namespace conversations

namespace palomet {
class MessageListModel;
}

namespace palomet::ui {

// The rows of the conversation view: the open conversation's visible messages (tombstones
// hidden), newest first for a bottom-to-top list, each with what its bubble draws (direction,
// text, sender line, attachments, reactions, status line of the user's last message, send time).
// Rows follow the model's message list change by change (an insertion stays an insertion, a moved
// row a moved row), so a long conversation keeps its delegates and its scroll position while
// messages arrive, move or older pages load.
class ConversationMessagesModel : public RowFilterModel
{
    Q_OBJECT
    QML_ELEMENT
    // The application model's MessageListModel (or any model of that type).
    Q_PROPERTY(QObject *messages READ messages WRITE setMessages NOTIFY messagesChanged)
    // The messageID of the user's last message, hidden ones included; empty when there is none.
    Q_PROPERTY(QString lastOutgoingMessageID READ lastOutgoingMessageID NOTIFY
                   lastOutgoingMessageIDChanged)
    // The number of visible messages.
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The application model whose display names the sender lines show (contact names included,
    // followed as they change); without one (or with another object), plainParticipantName.
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 100,
        IsOutgoingRole,
        IsLastOutgoingRole,
        PrimaryTextRole,     // "" when the message has no text
        SenderLabelRole,     // "" when there is none
        StatusTextRole,      // "" when there is none (only under the user's last message)
        TimeTextRole,        // the send time, numeric date and short time in the user's locale
        FirstWebURLRole,     // "" when the shown text has no http(s) address
        MediaItemsRole,      // the first 100 attachments: [{id, isImage, mimeType, name, size,
                             // hasInlineData, taskKey, icon, title, detail}]
        ReactionsRole,       // [{key, emoji, count, countText}]
        BubbleTextRole,      // the stripped text as far as the bubble lays it out (bubbleText)
        IsTextTruncatedRole, // the bubble shows only the start of the text
        MoreMediaTextRole,   // "and N more" past the attachments shown (the first 100), else ""
        CanSendAgainRole,    // a text of the user's that failed and can be sent again
    };
    Q_ENUM(Role)

    // The sender's display name, as the application model names participants.
    using NameResolver =
        std::function<std::optional<QString>(const conversations::Participant &participant)>;

    explicit ConversationMessagesModel(QObject *parent = nullptr);

    QObject *messages() const;
    void setMessages(QObject *messages);
    void setNameResolver(NameResolver resolver);
    PMAppModel *appModel() const { return m_appModel.data(); }
    void setAppModel(PMAppModel *model);
    QObject *appModelObject() const { return m_appModelObject.data(); }
    void setAppModelObject(QObject *model);

    QString lastOutgoingMessageID() const { return m_lastOutgoingMessageID; }
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record of a row, for the views' actions (nullptr for a row out of range).
    const conversations::Message *messageAt(int row) const;
    // The row of a message, -1 when it is not shown.
    Q_INVOKABLE int rowOfMessage(const QString &messageID) const;
    // The messageID of a row and whether the user sent it ("" and false out of range).
    Q_INVOKABLE QString messageIDAt(int row) const;
    Q_INVOKABLE bool isOutgoingAt(int row) const;
    // Which quick reactions the user (one of `participantIDs`) already gave to a shown message.
    Q_INVOKABLE QStringList givenQuickReactions(const QString &messageID,
                                                const QStringList &participantIDs) const;
    // The record of a shown message, nullptr when it is not shown.
    const conversations::Message *findMessage(const QString &messageID) const;
    // The media record of one of a message's attachments (its MediaItem id), nullptr when absent.
    const conversations::MediaContent *findMedia(const QString &messageID,
                                                 const QString &itemID) const;

    // The name shown for a participant without the application model's contact names: the
    // first name, else the full name, else the formatted number, else the number.
    static std::optional<QString> plainParticipantName(const conversations::Participant &p);

Q_SIGNALS:
    void messagesChanged();
    void lastOutgoingMessageIDChanged();
    void countChanged();
    void appModelChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool acceptsEveryRow() const override { return false; }

private:
    void updateLastOutgoing();
    void refreshRowOf(const QString &messageID);
    void refreshSenderLabels();

    // The message row of a row of this model, -1 when out of range.
    int messageRowOf(int row) const;

    QPointer<MessageListModel> m_source;
    // The message list newest first, which this model filters.
    ReversedRowsModel m_newestFirst;
    NameResolver m_nameResolver;
    QPointer<PMAppModel> m_appModel;
    QPointer<QObject> m_appModelObject;
    QMetaObject::Connection m_contactNamesConnection;
    QString m_lastOutgoingMessageID;
};

} // namespace palomet::ui
