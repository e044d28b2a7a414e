/*
 * Gives QML a single object through which it can call the C++ functions that decide what the
 * conversation screens show. A call passes plain values in, hands them to a function of the
 * palomet::ui namespace and turns the answer into something QML can read: a string, a number, a
 * list, a map with named keys or an undefined value. The object has no fields, so its methods need
 * no order of calls. Two methods also read the clock, and copyToClipboard is the one that acts on
 * the system instead of returning an answer.
 */
#include "ConversationRules.h"

#include "Attachments.h"
#include "ContactSuggestions.h"
#include "ConversationListRules.h"
#include "EmojiCatalog.h"
#include "MessageRules.h"
#include "MessageText.h"
#include "PhotoPicks.h"
#include "Reactions.h"
#include "RelativeTime.h"
#include "UnicodeText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace palomet::ui {

// The default argument in the header lets the QML engine construct the singleton itself, so a new
// parameter here would need a default too.
ConversationRules::ConversationRules(QObject *parent) : QObject(parent) {}

QString ConversationRules::relativeTime(const QDateTime &messageTime) const
{
    // The clock is read at the moment of the call and QML is not told when it moves on. A binding
    // on this method keeps its old text until one of its arguments changes or the binding is
    // evaluated again for another reason.
    return relativeTimeText(messageTime, QDateTime::currentDateTimeUtc());
}

QString ConversationRules::relativeTimeForTimestamp(qint64 lastMessageTimestamp) const
{
    return relativeTimeTextForTimestamp(lastMessageTimestamp, QDateTime::currentDateTimeUtc());
}

QVariantMap ConversationRules::archiveOffer(int conversationStatus) const
{
    const ArchiveOffer offer = archiveOfferFor(conversationStatus);
    // QML reads these values by key, so the keys are part of the interface: a renamed key still
    // compiles here, but the QML that uses the old one gets undefined.
    return {{QStringLiteral("label"), offer.label}, {QStringLiteral("archive"), offer.archive}};
}

QVariantMap ConversationRules::previewLine(const QString &displayContent, qint64 fromMe) const
{
    const PreviewLine line = palomet::ui::previewLine(displayContent, fromMe);
    return {{QStringLiteral("prefix"), line.prefix}, {QStringLiteral("text"), line.text}};
}

QString ConversationRules::previewStyledText(const QString &displayContent, qint64 fromMe,
                                             const QColor &secondary, const QColor &gray) const
{
    // The namespace must be spelled out wherever a method has the same name as the function it
    // calls. Inside the class the plain name finds the method first, and this line would then call
    // itself without end.
    return palomet::ui::previewStyledText(displayContent, fromMe, secondary, gray);
}

bool ConversationRules::previewHasEmoji(const QString &displayContent) const
{
    return palomet::ui::previewHasEmoji(displayContent);
}

QString ConversationRules::previewRichText(const QString &displayContent, qint64 fromMe,
                                           const QColor &secondary, const QColor &gray,
                                           const QFont &font, qreal width, int maxLines) const
{
    return palomet::ui::previewRichText(displayContent, fromMe, secondary, gray, font, width,
                                        maxLines);
}

QString ConversationRules::connectionDot(const QString &statusText) const
{
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when a ConnectionDot value is added. Orange leaves the switch for the return below,
    // which also gives the function a result on every path.
    switch (connectionDotFor(statusText)) {
    case ConnectionDot::Hidden:
        return {};
    case ConnectionDot::Green:
        return QStringLiteral("green");
    case ConnectionDot::Orange:
        break;
    }
    return QStringLiteral("orange");
}

QString ConversationRules::statusText(int messageStatus) const
{
    // A status without a text becomes a null QString, which QML sees as "", so a label can bind to
    // it without a check for undefined.
    return messageStatusText(messageStatus).value_or(QString());
}

QString ConversationRules::stripHTMLTags(const QString &text) const
{
    return palomet::ui::stripHTMLTags(text);
}

QString ConversationRules::linkifiedRichText(const QString &text, const QColor &linkColor) const
{
    return palomet::ui::linkifiedRichText(text, linkColor);
}

QString ConversationRules::linkifiedStrippedRichText(const QString &stripped,
                                                     const QColor &linkColor) const
{
    return palomet::ui::linkifiedRichTextOfStripped(stripped, linkColor);
}

QStringList ConversationRules::textPieces(const QString &text) const
{
    return palomet::ui::textPieces(text);
}

QString ConversationRules::emojiRichText(const QString &text) const
{
    return palomet::ui::emojiRichText(text);
}

bool ConversationRules::listChangeScrollsToNewest(const QString &previousNewestID,
                                                  const QString &newestID, bool newestIsOutgoing,
                                                  bool wasAtBottom) const
{
    return palomet::ui::listChangeScrollsToNewest(previousNewestID, newestID, newestIsOutgoing,
                                                  wasAtBottom);
}

bool ConversationRules::containsEmoji(const QString &text) const
{
    return palomet::ui::containsEmoji(text);
}

QVariant ConversationRules::firstWebURL(const QString &text) const
{
    const auto url = palomet::ui::firstWebURL(text);
    // An invalid QVariant arrives in QML as undefined, which is false in a condition. A QUrl would
    // be an object there even when empty, so it could not stand for "no address" as simply.
    return url ? QVariant(*url) : QVariant();
}

QString ConversationRules::linkPreviewHost(const QUrl &url) const
{
    return palomet::ui::linkPreviewHost(url);
}

QString ConversationRules::reactionCountText(qint64 count) const
{
    return palomet::ui::reactionCountText(count);
}

QStringList ConversationRules::quickReactions() const
{
    return palomet::ui::quickReactions();
}

QString ConversationRules::attachmentIcon(const QString &mimeType) const
{
    return palomet::ui::attachmentIcon(mimeType);
}

QString ConversationRules::attachmentTitle(const QString &mediaName) const
{
    return palomet::ui::attachmentTitle(mediaName);
}

QString ConversationRules::attachmentDetail(const QString &mimeType, qint64 size) const
{
    return palomet::ui::attachmentDetail(mimeType, size);
}

QSizeF ConversationRules::fittedPictureSize(const QSizeF &picture, const QSizeF &bound) const
{
    return palomet::ui::fittedPictureSize(picture, bound);
}

QVariantList ConversationRules::emojiCategories(const QString &searchText) const
{
    QVariantList list;
    // The search text goes on unchanged, and the filter's category order is kept. When nothing
    // matches, the loop adds nothing and QML gets an empty list, not undefined.
    for (const EmojiCategory &category : filteredEmojiCategories(searchText)) {
        // Each category is appended as one map, whose emoji list QML can use directly as a model.
        list.append(QVariantMap{{QStringLiteral("name"), category.name},
                                {QStringLiteral("emoji"), category.emoji}});
    }
    return list;
}

QString ConversationRules::durationText(double seconds) const
{
    return palomet::ui::durationText(seconds);
}

QString ConversationRules::recipientProblem(const QString &recipient, bool contactsAuthorized) const
{
    return recipientProblemText(recipient, contactsAuthorized);
}

bool ConversationRules::hasText(const QString &text) const
{
    // Trimming works on a copy, so the caller's text keeps its spaces: " a " counts as text and
    // stays as typed, while "  \n" does not count.
    return !text.trimmed().isEmpty();
}

void ConversationRules::copyToClipboard(const QString &text) const
{
    // The clipboard pointer is null when there is no GUI application object, and the call then
    // does nothing. Text is set in the default clipboard mode, so the separate mouse selection of
    // X11 stays as it was.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace palomet::ui
