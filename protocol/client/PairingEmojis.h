#pragma once

#include <QStringList>

#include <cstdint>

namespace palomet {

// The emoji lists shared with the phone for the Google-account pairing check: both sides compute
// one index from the UKEY2 key and the user picks the entry shown here among the phone's own.
// Entries compare by code points (QString equality is exactly that).
class PairingEmojis
{
public:
    PairingEmojis() = delete;

    // The base list (305 entries), used for verification-code version 0.
    static const QStringList &emojis();
    // Appended for version 1 (14 entries).
    static const QStringList &additionalEmojis();
    // Removed for version 1 (10 entries).
    static const QStringList &excludedEmojis();
    // Version 1's list (308 entries): the base list without repeats, then the additional
    // entries, without the excluded ones. Built on first use.
    static const QStringList &filteredEmojis();

    // The list of a verification-code version; null for a version other than 0 and 1.
    static const QStringList *forVerificationCodeVersion(std::int64_t version);
};

} // namespace palomet
