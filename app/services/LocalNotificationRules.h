#pragma once

#include "conversations.pb.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace palomet {

class Preferences;

// The identifiers of the messages already notified in this run. At 1025 identifiers it keeps
// the newest 512, so a message that just arrived is never notified twice because of the trim.
class NotifiedMessageIDs
{
public:
    static constexpr int trimAt = 1025;
    static constexpr int keep = 512;

    bool contains(const QString &id) const { return m_order.contains(id); }
    // Records the identifier as the newest one; returns false when it was already there.
    bool insert(const QString &id);
    int size() const { return int(m_order.size()); }
    void clear();

private:
    QHash<QString, quint64> m_order; // identifier -> insertion number
    quint64 m_next = 0;
};

// The body of a message notification: the message's first text (or its first attachment's
// name) with previews on; with previews off only where the message was sent.
QString notificationBodyText(const conversations::Message &message, bool preview,
                             const QString &title, const std::optional<QString> &conversationTitle);

// A conversation with at least two participants besides the user.
bool isGroupConversation(const conversations::Conversation *conversation);

// Takes (reads and removes) the identifier of the notification that the notification extension
// showed for its last wake-up push, from the shared suite; nullopt when there is none (or no
// suite). The extension may have written it since the suite was last read, so it is read anew.
std::optional<QString> takeLastTickleNotificationID(Preferences *sharedSuite);

} // namespace palomet
