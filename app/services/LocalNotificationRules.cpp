/*
 * Holds the rules behind message notifications: which identifiers were already notified, what the
 * body says, whether a conversation is a group, and how the stored tickle identifier is taken. The
 * functions do not call each other; only NotifiedMessageIDs keeps state between calls.
 */
#include "LocalNotificationRules.h"

#include "Preferences.h"
#include "RegisteredPreferences.h"

#include <algorithm>
#include <vector>

namespace palomet {

bool NotifiedMessageIDs::insert(const QString &id)
{
    if (m_order.contains(id))
        return false;
    // The number grows with each new identifier, so sorting by it later gives the order of
    // arrival.
    m_order.insert(id, m_next++);
    if (m_order.size() >= trimAt) {
        std::vector<std::pair<quint64, QString>> byAge;
        byAge.reserve(m_order.size());
        for (auto it = m_order.cbegin(); it != m_order.cend(); ++it)
            byAge.emplace_back(it.value(), it.key());
        std::sort(byAge.begin(), byAge.end());
        // Removes the oldest: with 1025 entries i runs from 0 to 512, so 513 go and 512 stay.
        // Adding keep to i, not subtracting it from the unsigned size, rules out wrapping below
        // zero.
        for (std::size_t i = 0; i + keep < byAge.size(); ++i)
            m_order.remove(byAge[i].second);
    }
    return true;
}

void NotifiedMessageIDs::clear()
{
    // The counter runs on, as only the order of the numbers matters.
    m_order.clear();
}

QString notificationBodyText(const conversations::Message &message, bool preview,
                             const QString &title, const std::optional<QString> &conversationTitle)
{
    if (!preview) {
        // The conversation is named only when the title does not already say it: "Family" under
        // the title "Ann" gives "New message in Family".
        if (conversationTitle && !conversationTitle->isEmpty() && *conversationTitle != title)
            return QStringLiteral("New message in ") + *conversationTitle;
        return QStringLiteral("New message");
    }
    // Text is looked for in all the parts before attachments are considered, so a caption wins
    // even when its photo comes first.
    for (const auto &info : message.messageinfo()) {
        if (info.has_messagecontent() && !info.messagecontent().content().empty())
            return QString::fromStdString(info.messagecontent().content());
    }
    for (const auto &info : message.messageinfo()) {
        if (info.has_mediacontent()) {
            const std::string &name = info.mediacontent().medianame();
            return name.empty() ? QStringLiteral("Attachment") : QString::fromStdString(name);
        }
    }
    return QStringLiteral("New message");
}

bool isGroupConversation(const conversations::Conversation *conversation)
{
    if (!conversation)
        return false;
    const auto others =
        std::count_if(conversation->participants().cbegin(), conversation->participants().cend(),
                      [](const auto &participant) { return !participant.isme(); });
    return others >= 2;
}

std::optional<QString> takeLastTickleNotificationID(Preferences *sharedSuite)
{
    if (!sharedSuite)
        return std::nullopt;
    const QString key = QLatin1String(SharedSuiteKeys::lastTickleNotificationID);
    sharedSuite->reload();
    // Asked before reading, so that a missing key gives nullopt and not a string.
    if (!sharedSuite->contains(key))
        return std::nullopt;
    const QString id = sharedSuite->stringValue(key);
    sharedSuite->remove(key);
    return id;
}

} // namespace palomet
