#pragma once

#include <QString>

namespace palomet {

// A phone number reduced to what identifies it: its decimal digits (any script's digits read as
// 0-9) and whether it was written in international form ("+" or "00" in front).
struct DialDigits
{
    QString digits; // ASCII 0-9 only
    bool international = false;
};

DialDigits dialDigits(const QString &written);

// True when two written numbers denote the same line: equal digits, or an international form
// whose country code (1 to 3 digits) is followed by the national form's digits without its
// leading trunk 0, with at least six digits in common. Numbers shorter than that compare equal
// digits only.
bool phoneNumbersMatch(const DialDigits &a, const DialDigits &b);

// The key under which a number is indexed: every number that matches shares it.
QString phoneMatchKey(const DialDigits &number);

} // namespace palomet
