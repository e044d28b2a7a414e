#pragma once

#include "conversations.pb.h"

#include <QString>

namespace palomet {

// How a message reads in the conversation list's preview: its first non-empty text, else its
// first attachment's file name ("Attachment" when it has none), else "(message)".
QString messagePreviewText(const conversations::Message &message);

// The phone leaves the preview text of a conversation empty when its latest message has no text
// (a photo or a file alone). What this computer knows of that message fills it in: the message
// itself when it is at hand (`latest`, matched by the conversation's latestMessageID), else the
// preview `shown` before for the same latest message. A reported text, an unnamed latest message
// or nothing known leaves `reported` as it came. Returns whether the preview was filled.
bool fillReportedPreview(conversations::Conversation &reported,
                         const conversations::Conversation *shown,
                         const conversations::Message *latest);

// The preview a conversation row reads: the phone's text; for a latest message that has none (an
// attachment whose name is not known here) "Attachment", as an unnamed attachment reads; empty
// when there is no latest message at all.
QString conversationPreviewText(const conversations::Conversation &conversation);

// The name the phone gave the message's sender: the first non-empty of its first name, full
// name, formatted number and number; empty without a sender.
QString messageSenderName(const conversations::Message &message);

} // namespace palomet
