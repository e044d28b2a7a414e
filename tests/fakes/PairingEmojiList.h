// The phone's own copy of the emoji lists it shows during Google-account pairing.
#pragma once

#include <QString>
#include <QStringList>

namespace palomet::fakes {

class PairingEmojiList
{
public:
    // Verification-code version 0: the base list (305 entries).
    static const QStringList &base();
    // Version 1: the base list without its repeats, plus the additional entries, minus the
    // excluded ones (308 entries).
    static const QStringList &filtered();
    // The list of a version; empty for a version the phone does not know.
    static QStringList forVersion(int verificationCodeVersion);
};

} // namespace palomet::fakes
