/*
 * Answers questions about protobuf message records for the conversation view, without keeping
 * state between calls. Some rules build on others: the visible list is filtered by the
 * hidden-status test, and the search for the user's last message uses the outgoing test.
 * mediaItems and mediaItemCount recognise attachments in the same way, so the difference between
 * them is the number that moreAttachmentsText puts into words. Texts leave as QString, converted
 * from the records' UTF-8.
 */
#include "MessageRules.h"

#include <QLocale>

#include <algorithm>

#include <conversations.pb.h>

namespace palomet::ui {

namespace {

// Passes the length along, so a null character inside the string does not end it early.
QString qs(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

bool isHiddenMessageStatus(int status)
{
    return status >= 200 && status <= 299;
}

// The results index into `messages` and hold as long as that vector is unchanged. Statuses 1, 205
// and 300 give the positions 0 and 2.
std::vector<int> visibleMessageIndices(const std::vector<conversations::Message> &messages)
{
    std::vector<int> visible;
    visible.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!isHiddenMessageStatus(int(messages[i].messagestatus().status()))) {
            visible.push_back(int(i));
        }
    }
    return visible;
}

bool isOutgoingMessage(const conversations::Message &message)
{
    return message.has_senderparticipant() && message.senderparticipant().isme();
}

bool listChangeScrollsToNewest(const QString &previousNewestID, const QString &newestID,
                               bool newestIsOutgoing, bool wasAtBottom)
{
    // An empty newestID means there is nothing to scroll to. Losing the newest message also
    // changes the ID, so a removal goes on to the test below just like an arrival.
    if (newestID.isEmpty() || newestID == previousNewestID) {
        return false;
    }
    return previousNewestID.isEmpty() || newestIsOutgoing || wasAtBottom;
}

namespace {

// Serves both overloads, since it needs no more than reverse iteration. The messages must be
// ordered oldest first for the first hit to be the latest.
template <class Messages> std::optional<QString> lastOutgoingIn(const Messages &messages)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (isOutgoingMessage(*it)) {
            return qs(it->messageid());
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> lastOutgoingMessageID(const std::vector<conversations::Message> &messages)
{
    return lastOutgoingIn(messages);
}

std::optional<QString> lastOutgoingMessageID(const RowsView<conversations::Message> &messages)
{
    return lastOutgoingIn(messages);
}

// The stages before sending completes share one text, and so do the different causes of failure. A
// status without a case here, incoming ones included, gets no line.
std::optional<QString> messageStatusText(int status)
{
    switch (status) {
    case conversations::OUTGOING_COMPLETE:
        return QStringLiteral("Sent");
    case conversations::OUTGOING_DELIVERED:
        return QStringLiteral("Delivered");
    case conversations::OUTGOING_DISPLAYED:
        return QStringLiteral("Read");
    case conversations::OUTGOING_YET_TO_SEND:
    case conversations::OUTGOING_SENDING:
    case conversations::OUTGOING_RESENDING:
    case conversations::OUTGOING_SEND_AFTER_PROCESSING:
    case conversations::OUTGOING_VALIDATING:
        return QStringLiteral("Sending...");
    case conversations::OUTGOING_AWAITING_RETRY:
        return QStringLiteral("Waiting to send...");
    case conversations::OUTGOING_FAILED_GENERIC:
    case conversations::OUTGOING_FAILED_TOO_LARGE:
    case conversations::OUTGOING_FAILED_RECIPIENT_LOST_RCS:
    case conversations::OUTGOING_FAILED_NO_RETRY_NO_FALLBACK:
    case conversations::OUTGOING_FAILED_RECIPIENT_DID_NOT_DECRYPT:
    case conversations::OUTGOING_FAILED_RECIPIENT_LOST_ENCRYPTION:
    case conversations::OUTGOING_FAILED_RECIPIENT_DID_NOT_DECRYPT_NO_MORE_RETRY:
        return QStringLiteral("Failed");
    default:
        return std::nullopt;
    }
}

std::optional<QString> primaryText(const conversations::Message &message)
{
    for (const auto &info : message.messageinfo()) {
        // Content made of white space alone counts as text; it is not trimmed here.
        if (info.has_messagecontent() && !info.messagecontent().content().empty()) {
            return qs(info.messagecontent().content());
        }
    }
    return std::nullopt;
}

std::optional<QString> senderLabel(const conversations::Message &message,
                                   const std::optional<QString> &senderDisplayName)
{
    if (!message.has_senderparticipant()) {
        return std::nullopt;
    }
    // A name that is present wins even when it is empty; just a missing one falls back to the
    // participantID.
    if (senderDisplayName) {
        return senderDisplayName;
    }
    if (!message.participantid().empty()) {
        return qs(message.participantid());
    }
    return std::nullopt;
}

// `limit` counts attachments, not entries, and the loop stops once it is reached. The index counts
// text entries as well: a text followed by an attachment without any ID gives "idx:1" with
// infoIndex 1. The prefixes keep equal values from different ID fields apart.
std::vector<MediaItem> mediaItems(const conversations::Message &message, std::size_t limit)
{
    std::vector<MediaItem> items;
    for (int i = 0; i < message.messageinfo_size() && items.size() < limit; ++i) {
        const auto &info = message.messageinfo(i);
        if (!info.has_mediacontent()) {
            continue;
        }
        const auto &media = info.mediacontent();
        QString id;
        if (info.has_actionmessageid() && !info.actionmessageid().empty()) {
            id = QStringLiteral("part:") + qs(info.actionmessageid());
        } else if (!media.mediaid().empty()) {
            id = QStringLiteral("media:") + qs(media.mediaid());
        } else if (!media.thumbnailmediaid().empty()) {
            id = QStringLiteral("thumb:") + qs(media.thumbnailmediaid());
        } else {
            id = QStringLiteral("idx:") + QString::number(i);
        }
        items.push_back({id, i});
    }
    return items;
}

// Must use the same test as mediaItems. With 130 attachments and a limit of 100, 30 are left to be
// counted in the line.
int mediaItemCount(const conversations::Message &message)
{
    return int(std::count_if(message.messageinfo().begin(), message.messageinfo().end(),
                             [](const auto &info) { return info.has_mediacontent(); }));
}

QString moreAttachmentsText(int hidden)
{
    if (hidden <= 0)
        return {};
    // Digits are grouped as in the default locale, so 1234 reads "and 1,234 more" in US English.
    return QStringLiteral("and %1 more").arg(QLocale().toString(hidden));
}

bool isImageAttachment(const conversations::MediaContent &media)
{
    if (qs(media.mimetype()).toLower().startsWith(QLatin1String("image/"))) {
        return true;
    }
    const int format = int(media.format());
    // Reached when the MIME type is missing or names no image. The range test holds as long as the
    // numbers between the two constants belong to image formats.
    return format >= conversations::IMAGE_JPEG && format <= conversations::IMAGE_UNSPECIFIED;
}

const QList<QString> &quickReactions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The heart carries U+FE0F, which asks for its emoji form rather than the text one.
    static const QList<QString> emoji{QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                      QStringLiteral("\U0001F602"), QStringLiteral("\U0001F62E"),
                                      QStringLiteral("\U0001F622"), QStringLiteral("\U0001F621")};
    return emoji;
}

} // namespace palomet::ui
