#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace palomet {

// The web addresses in a message text, in the order they occur (duplicates kept): addresses
// written with "http://" or "https://" (any letter case), and addresses that start with "www."
// (read as http). Punctuation that ends a sentence or closes an unopened bracket is not part of
// an address. Bare domain names ("example.com") are not taken: too many file names and
// abbreviations look like them.
QList<QUrl> extractWebURLs(const QString &text);

} // namespace palomet
