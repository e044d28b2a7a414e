#pragma once

#include "RowListModel.h"

#include "services/ListOrder.h"

#include "conversations.pb.h"

#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace palomet {

// The open conversation's messages as the screens see them: oldest first, changing row by row,
// so a long conversation scrolls and updates without rebuilding its rows.
class MessageListModel : public RowListModel<conversations::Message>
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application model owns its message list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1,
        TmpIDRole,
        ParticipantIDRole,
        TextRole,
        TimestampRole,
        StatusRole,
    };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the message that `message` replaces: the first with its message identifier,
    // else the first of the same send (isSameMessage); -1 when there is none.
    int indexOfMessage(const conversations::Message &message) const;
    // The first row that is the phone's own copy of the message sent under `tmpID`; -1 when
    // there is none or `tmpID` is empty.
    int indexOfPhonesCopy(const std::string &tmpID) const;
    // The first row whose message identifier or temporary identifier is `id`; -1 when there is
    // none or `id` is empty.
    int indexOfIdentifier(const std::string &id) const;

    // The key a row is matched by: "t:" and the temporary identifier, else "m:" and the message
    // identifier, else none.
    static QString messageKey(const conversations::Message &message);
    // The text of the message's text parts, joined by new lines. Plain text, never markup.
    static QString textOf(const conversations::Message &message);

Q_SIGNALS:
    void countChanged();

protected:
    QString keyOf(const conversations::Message &record) const override;
    bool sameContent(const conversations::Message &a,
                     const conversations::Message &b) const override;
    void rowCountChanged() override { Q_EMIT countChanged(); }
    void recordEntered(const Slot &slot) override;
    void recordLeaving(const Slot &slot) override;
    void recordsCleared() override;

private:
    // The rows by message identifier and by temporary identifier, kept in step with the list, so
    // that a message arriving into a long conversation finds its row without a scan. The keys
    // view the identifiers inside the slots' records, which live as long as their entries.
    using Index = std::unordered_multimap<std::string_view, const Slot *>;
    static void enter(Index &index, const std::string &id, const Slot &slot);
    static void leave(Index &index, const std::string &id, const Slot &slot);
    // The first row under `id` whose record `accept` takes (any, without it).
    int firstRowOf(const Index &index, const std::string &id,
                   const std::function<bool(const conversations::Message &)> &accept = {}) const;

    Index m_byMessageID;
    Index m_byTmpID;
};

} // namespace palomet
