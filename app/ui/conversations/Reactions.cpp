/*
 * Reads the reaction entries of a message in two independent ways: as one badge per entry, with
 * its count and key, and as the subset of the offered emoji that the user has already given. Both
 * work on the message alone and keep no state.
 */
#include "Reactions.h"

#include <conversations.pb.h>

#include <algorithm>

namespace palomet::ui {

std::vector<ReactionSummary> reactionSummaries(const conversations::Message &message)
{
    std::vector<ReactionSummary> summaries;
    summaries.reserve(size_t(message.reactions_size()));
    for (int k = 0; k < message.reactions_size(); ++k) {
        const auto &entry = message.reactions(k);
        const std::string &unicode = entry.data().unicode();
        const QString emoji = unicode.empty()
                                  ? QStringLiteral("?")
                                  : QString::fromUtf8(unicode.data(), qsizetype(unicode.size()));
        const qint64 count = entry.participantids_size() == 0 ? 1 : entry.participantids_size();
        // The index keeps two entries with the same emoji and count apart: "0|?|1" and "1|?|1". A
        // changed count also changes the key.
        summaries.push_back({QString::number(k) + QLatin1Char('|') + emoji + QLatin1Char('|') +
                                 QString::number(count),
                             emoji, count});
    }
    return summaries;
}

QString reactionCountText(qint64 count)
{
    return count >= 2 ? QString::number(count) : QString();
}

QStringList givenReactions(const conversations::Message &message, const QStringList &participantIDs,
                           const QStringList &offered)
{
    // Works on its own copy, so the result below keeps the spelling found in the offered list.
    const auto bare = [](QString emoji) { return emoji.remove(QChar(0xFE0F)); };
    QStringList mine;
    for (const auto &entry : message.reactions()) {
        const bool byUser = std::any_of(entry.participantids().begin(),
                                        entry.participantids().end(), [&](const std::string &id) {
                                            // An empty id is skipped, or it would match an empty
                                            // string among the user's ids.
                                            return !id.empty() && participantIDs.contains(
                                                                      QString::fromStdString(id));
                                        });
        if (byUser)
            mine.append(bare(QString::fromStdString(entry.data().unicode())));
    }
    QStringList given;
    for (const QString &emoji : offered) {
        if (mine.contains(bare(emoji)))
            given.append(emoji);
    }
    return given;
}

} // namespace palomet::ui
