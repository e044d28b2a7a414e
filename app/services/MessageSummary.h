#pragma once

#include "conversations.pb.h"

#include <QString>

namespace palomet {

// How a message reads in the conversation list's preview: its first non-empty text, else its
// first attachment's file name ("Attachment" when it has none), else "(message)".
QString messagePreviewText(const conversations::Message &message);

// The name the phone gave the message's sender: the first non-empty of its first name, full
// name, formatted number and number; empty without a sender.
QString messageSenderName(const conversations::Message &message);

} // namespace palomet
