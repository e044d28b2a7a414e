#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace palomet::ui {

// Finds addresses in message text the way a chat reader expects: addresses with a scheme
// ("https://...", "ftp://...", "mailto:..."), mail addresses, and bare host names with a known
// top-level domain ("www.example.com/a", "example.org"), which read as http addresses. Trailing
// sentence punctuation and unbalanced closing brackets are not part of a match. Positions count
// UTF-16 code units, as QString does. Every match is reported with its URL; callers decide which
// schemes they link.
struct DetectedLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};

QList<DetectedLink> detectLinks(const QString &text);

} // namespace palomet::ui
