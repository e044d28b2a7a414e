#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The emoji picker's fixed catalogue (1015 emoji in eight categories) and its search by Unicode
// character names.
namespace palomet::ui {

struct EmojiCategory
{
    QString name;
    QStringList emoji;
    bool operator==(const EmojiCategory &) const = default;
};

// "Smileys", "Gestures", "Hearts", "Animals", "Food", "Travel", "Objects", "Symbols", in order.
const QList<EmojiCategory> &emojiCategories();

// The Unicode names of an emoji's code points, in order (code points without a name skipped).
QStringList unicodeNames(const QString &emoji);

// The categories for a search text: all of them for an empty text; otherwise, in order, each
// category's emoji that have a code point whose lower-cased name contains the lower-cased search
// text (not trimmed), and only the categories that keep any.
QList<EmojiCategory> filteredEmojiCategories(const QString &searchText);

} // namespace palomet::ui
