#pragma once

#include "RowsView.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace conversations {
class Message;
class MediaContent;
} // namespace conversations

// Rules of the conversation view and its message rows that read a message record: which messages
// show, which is the user's last one, what a row's status line and text are, and how its
// attachments are identified and drawn.
namespace palomet::ui {

// Tombstone statuses (200-299, named or not) are conversation events the view hides; deleted
// messages (300) and every other status show.
bool isHiddenMessageStatus(int status);

// The positions of the visible messages, in order.
std::vector<int> visibleMessageIndices(const std::vector<conversations::Message> &messages);

// Whether the user sent the message: it has a sender participant whose isMe is set.
bool isOutgoingMessage(const conversations::Message &message);

// After the list of visible messages changed, whether the conversation view goes to the newest
// message. Only a change of the newest one does (an older page, an edit or a reaction keeps the
// reader's place): the first messages of a conversation and the user's own new message always,
// someone else's only when the reader was already at the bottom.
bool listChangeScrollsToNewest(const QString &previousNewestID, const QString &newestID,
                               bool newestIsOutgoing, bool wasAtBottom);

// The messageID of the user's last message, scanning from the newest, hidden messages included.
std::optional<QString> lastOutgoingMessageID(const std::vector<conversations::Message> &messages);
std::optional<QString> lastOutgoingMessageID(const RowsView<conversations::Message> &messages);

// The status line under the user's last message: "Sent", "Delivered", "Read", "Sending...",
// "Waiting to send..." or "Failed"; none for every other status.
std::optional<QString> messageStatusText(int status);

// The text of the first text entry with non-empty content; none when there is none.
std::optional<QString> primaryText(const conversations::Message &message);

// The sender line of an incoming group message: the sender's display name (given by the caller,
// who asks the model), else the participantID when not empty; none without a sender participant.
std::optional<QString> senderLabel(const conversations::Message &message,
                                   const std::optional<QString> &senderDisplayName);

// One attachment of a message with its identity in the attachment list.
struct MediaItem
{
    QString
        id; // "part:<actionMessageID>", "media:<mediaID>", "thumb:<thumbnailMediaID>", "idx:<i>"
    int infoIndex = 0; // the entry's position in messageInfo
};
// The first `limit` of them (all by default).
std::vector<MediaItem> mediaItems(const conversations::Message &message,
                                  std::size_t limit = std::size_t(-1));
// How many attachments the message has.
int mediaItemCount(const conversations::Message &message);

// The attachments a bubble shows at most; the rest are counted in a line under them, so that a
// message with thousands of attachments costs what a hundred cost.
constexpr int shownAttachmentsPerMessage = 100;
// The line under the shown attachments: "and N more" for `hidden` > 0, else empty.
QString moreAttachmentsText(int hidden);

// Whether an attachment shows as an inline image (an image MIME type in any case, or an image
// format with values 1 to 7) rather than as a card.
bool isImageAttachment(const conversations::MediaContent &media);

// The six quick reactions of the row's menu.
const QList<QString> &quickReactions();

} // namespace palomet::ui
