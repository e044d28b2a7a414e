#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace conversations {
class Message;
}

// How a message's reactions become the badges under its bubble.
namespace palomet::ui {

struct ReactionSummary
{
    QString key; // "<index>|<emoji>|<count>", the badge's identity
    QString emoji;
    qint64 count = 1;
    bool operator==(const ReactionSummary &) const = default;
};

// One summary per reaction entry, in the message's order, never merged: the emoji ("?" when the
// entry has none) and the number of participants (1 when the entry lists none).
std::vector<ReactionSummary> reactionSummaries(const conversations::Message &message);

// The badge's count text: empty for a single reaction, the decimal count from 2 on.
QString reactionCountText(qint64 count);

// Which of `offered` (the quick reactions) one of `participantIDs` (the user's own) already gave
// to the message, in the order of `offered`. An emoji matches with or without its presentation
// selector (U+FE0F), as phones send it either way.
QStringList givenReactions(const conversations::Message &message, const QStringList &participantIDs,
                           const QStringList &offered);

} // namespace palomet::ui
