#pragma once

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QString>

#include <vector>

namespace conversations {
class Conversation;
}

// Rules of the conversation list and its rows that do not depend on time: the search filter,
// the archive offer, the preview line and the toolbar's connection indicator.
namespace palomet::ui {

// The search query of a search text: the text trimmed of white space and newlines.
QString conversationSearchQuery(const QString &searchText);

// Whether a conversation is listed for a search text. A blank search lists everything. Otherwise
// the label (the name as the phone sent it, or the identifier when the name is empty) or the
// latest message preview must contain the query, compared case-insensitively in the locale but
// with diacritics counting.
bool conversationMatchesSearch(const QString &name, const QString &conversationID,
                               const QString &preview, const QString &searchText,
                               const QLocale &locale = QLocale());
bool conversationMatchesSearch(const conversations::Conversation &conversation,
                               const QString &searchText, const QLocale &locale = QLocale());

// The positions of the listed conversations, in the model's order.
std::vector<int> filterConversations(const std::vector<conversations::Conversation> &list,
                                     const QString &searchText, const QLocale &locale = QLocale());

// What the swipe action and the context menu offer for a conversation status.
struct ArchiveOffer
{
    QString label;       // "Archive" or "Unarchive"
    bool archive = true; // the flag to pass to the model's setConversationArchived
    bool operator==(const ArchiveOffer &) const = default;
};
ArchiveOffer archiveOfferFor(int conversationStatus);

// The preview line of a row: an optional "You: " prefix (secondary colour, then the text in gray)
// and the text, "(no messages)" when the phone sent none. The row shows two lines, so a long
// text is cut (boundedPreviewText) before it reaches the label: laying out a megabyte for two
// lines would stall the window.
inline constexpr qsizetype previewMaxCharacters = 300;
inline constexpr int previewMaxLines = 3;
// The text up to previewMaxCharacters characters and previewMaxLines lines, never cutting a
// character in two, with an ellipsis when anything was cut.
QString boundedPreviewText(const QString &text);
struct PreviewLine
{
    QString prefix;
    QString text;
    bool operator==(const PreviewLine &) const = default;
};
PreviewLine previewLine(const QString &displayContent, qint64 fromMe);

// The preview line as Qt's styled text for a two-line label: with the "You: " prefix, the prefix
// in `secondary` and the text in `gray`; without, the text in `secondary`. The message text is
// escaped, so it always shows as typed (never as markup), and its line breaks stay line breaks.
QString previewStyledText(const QString &displayContent, qint64 fromMe, const QColor &secondary,
                          const QColor &gray);

// Whether the row's preview (its bounded text) holds an emoji. Qt's styled text draws every
// character in the text font, so an emoji would come out split (a joined sequence as several
// glyphs) and without colour: such a preview is drawn as previewRichText instead.
bool previewHasEmoji(const QString &displayContent);

// The preview line as Qt rich text with each run of emoji in the colour emoji font, coloured as
// previewStyledText, escaped likewise. Rich text cannot elide itself: the text comes cut to
// `maxLines` lines as `font` lays it out at `width`, with an ellipsis where it was cut.
QString previewRichText(const QString &displayContent, qint64 fromMe, const QColor &secondary,
                        const QColor &gray, const QFont &font, qreal width, int maxLines);

// The toolbar's connection indicator: hidden for an empty status, a green dot for exactly
// "Connected" and an orange one for anything else.
enum class ConnectionDot { Hidden, Green, Orange };
ConnectionDot connectionDotFor(const QString &connectionStatusText);

} // namespace palomet::ui
