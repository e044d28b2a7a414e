#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// What the conversation screens' QML binds to: the rules of the list, the row, the message
// bubble, the attachments, the emoji picker, the photo grid and the composers, over plain values.
// "None" comes back as an empty string or an undefined value.
class ConversationRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ConversationRules(QObject *parent = nullptr);

    // List and row.
    Q_INVOKABLE QString relativeTime(const QDateTime &messageTime) const;
    // For the conversation record's lastMessageTimestamp, in any unit.
    Q_INVOKABLE QString relativeTimeForTimestamp(qint64 lastMessageTimestamp) const;
    Q_INVOKABLE QVariantMap archiveOffer(int conversationStatus) const; // {label, archive}
    Q_INVOKABLE QVariantMap previewLine(const QString &displayContent, qint64 fromMe) const;
    Q_INVOKABLE QString previewStyledText(const QString &displayContent, qint64 fromMe,
                                          const QColor &secondary, const QColor &gray) const;
    // A preview with emoji is rich text, cut to its lines here (rich text does not elide).
    Q_INVOKABLE bool previewHasEmoji(const QString &displayContent) const;
    Q_INVOKABLE QString previewRichText(const QString &displayContent, qint64 fromMe,
                                        const QColor &secondary, const QColor &gray,
                                        const QFont &font, qreal width, int maxLines) const;
    Q_INVOKABLE QString connectionDot(const QString &statusText) const; // "", "green", "orange"

    // Message row.
    Q_INVOKABLE QString statusText(int messageStatus) const;
    Q_INVOKABLE QString stripHTMLTags(const QString &text) const;
    Q_INVOKABLE QString linkifiedRichText(const QString &text, const QColor &linkColor) const;
    // For a text the rows model already stripped (its bubbleText role).
    Q_INVOKABLE QString linkifiedStrippedRichText(const QString &stripped,
                                                  const QColor &linkColor) const;
    // The whole text of a message in pieces for the whole-text view.
    Q_INVOKABLE QStringList textPieces(const QString &text) const;
    // A piece with emoji as rich text that draws them in colour.
    Q_INVOKABLE QString emojiRichText(const QString &text) const;
    // Whether the text holds an emoji: a bubble then shows rich text, to draw it in colour.
    Q_INVOKABLE bool containsEmoji(const QString &text) const;
    Q_INVOKABLE QVariant firstWebURL(const QString &text) const; // a url or undefined
    Q_INVOKABLE QString linkPreviewHost(const QUrl &url) const;
    Q_INVOKABLE QString reactionCountText(qint64 count) const;
    Q_INVOKABLE QStringList quickReactions() const;

    // Conversation view: whether a change of the message list goes to the newest message.
    Q_INVOKABLE bool listChangeScrollsToNewest(const QString &previousNewestID,
                                               const QString &newestID, bool newestIsOutgoing,
                                               bool wasAtBottom) const;

    // Attachments.
    Q_INVOKABLE QString attachmentIcon(const QString &mimeType) const;
    Q_INVOKABLE QString attachmentTitle(const QString &mediaName) const;
    Q_INVOKABLE QString attachmentDetail(const QString &mimeType, qint64 size) const;
    // The drawn size of an inline picture of the given size within the bound.
    Q_INVOKABLE QSizeF fittedPictureSize(const QSizeF &picture, const QSizeF &bound) const;

    // Emoji picker: [{name, emoji: [..]}] for the search text.
    Q_INVOKABLE QVariantList emojiCategories(const QString &searchText) const;

    // Photo grid and composers.
    Q_INVOKABLE QString durationText(double seconds) const;
    Q_INVOKABLE bool hasText(const QString &text) const; // not blank once trimmed
    // The line under the new conversation's "To:" field when Send cannot use it; "" when it can.
    Q_INVOKABLE QString recipientProblem(const QString &recipient, bool contactsAuthorized) const;

    // Puts the text on the clipboard as plain text ("Copy Text", "Copy URL").
    Q_INVOKABLE void copyToClipboard(const QString &text) const;
};

} // namespace palomet::ui
