#pragma once

#include "ContactsProvider.h"

#include <QByteArray>
#include <QList>

namespace palomet {

// Reads the contacts of a .vcf file (vCard 2.1, 3.0 and 4.0; one or more cards). Only names and
// telephone numbers are taken. Damaged input never fails the whole file: a card without its END
// line still counts, lines that are not properties are skipped, and values are capped in size.
// A card without a structured name (N) takes its formatted name (FN) as the given name, so that
// cards named only by FN still resolve.
class VCardParser
{
public:
    static constexpr int MaxPhoneNumbersPerCard = 64;
    static constexpr int MaxNameLength = 512;
    static constexpr int MaxCards = 100000;

    static QList<Contact> parse(const QByteArray &bytes);
};

} // namespace palomet
