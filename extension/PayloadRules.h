#pragma once

#include "NotificationContent.h"

#include <QByteArray>
#include <QStringList>

namespace palomet::extension {

// Writes a decrypted Web Push payload into the content: a JSON object's "sender" (title),
// "text" (body) and "conversationId" (thread and userInfo "conversationID"); else UTF-8 text as
// the body; else the printable runs (one: body; two or more: title and body).
void applyDecryptedPayload(const QByteArray &plaintext, NotificationContent &content);

// The printable runs of a byte string, trimmed, each at least minimumLength bytes, valid UTF-8
// and not blank, in order.
QStringList extractPrintableStrings(const QByteArray &bytes, qsizetype minimumLength);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(const QByteArray &bytes);

} // namespace palomet::extension
