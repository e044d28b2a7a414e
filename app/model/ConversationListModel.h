#pragma once

#include "RowListModel.h"

#include "services/ListOrder.h"

#include "conversations.pb.h"

#include <QtQml/qqmlregistration.h>

#include <functional>

namespace palomet {

// The conversation list as the screens see it: one row per conversation, in the model's order,
// changing row by row.
class ConversationListModel : public RowListModel<conversations::Conversation>
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application model owns its conversation list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ConversationIDRole = Qt::UserRole + 1,
        TitleRole,
        NameRole,
        SnippetRole,
        TimestampRole,
        UnreadRole,
        // What a row draws besides the above.
        AvatarHexColorRole,
        LastMessageTimestampRole, // as the phone sent it, in any unit
        StatusRole,               // conversations::ConversationStatus
        LatestFromMeRole,         // latestMessage.fromMe: non-zero when the user sent it
    };
    Q_ENUM(Role)

    // The title of a row; the model puts its display-name rule here.
    using TitleProvider = std::function<QString(const conversations::Conversation &)>;

    explicit ConversationListModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setTitleProvider(TitleProvider provider);
    // The titles depend on something outside the rows (contact names): draw them again.
    void refreshTitles();

    int indexOf(const QString &conversationID) const { return indexOfKey(conversationID); }
    const conversations::Conversation *find(const QString &conversationID) const;
    Q_INVOKABLE QString conversationIDAt(int row) const;

    // The plain title without contact names: the trimmed name, else the identifier.
    static QString plainTitle(const conversations::Conversation &conversation);

    // Titles and names longer than this many characters are cut (with an ellipsis) before a
    // screen gets them: a line shows far fewer, and laying out a name of a megabyte that the
    // phone sent would freeze the window.
    static constexpr qsizetype displayedNameLength = 256;
    // `text` cut to displayedNameLength characters at the end of a whole character (a letter
    // and its marks, an emoji and its modifiers stay together), "…" appended.
    static QString shortenedForDisplay(QString text);

Q_SIGNALS:
    void countChanged();

protected:
    QString keyOf(const conversations::Conversation &record) const override;
    bool sameContent(const conversations::Conversation &a,
                     const conversations::Conversation &b) const override;
    void rowCountChanged() override { Q_EMIT countChanged(); }

private:
    TitleProvider m_titleProvider;
};

} // namespace palomet
