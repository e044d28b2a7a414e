#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace palomet {

// Seconds since 1970-01-01 00:00:00 UTC of a protocol timestamp whose unit follows from its
// magnitude: from 10^18 nanoseconds, from 10^15 microseconds, from 10^12 milliseconds, below
// that seconds. Negative values use the same bands (dates before 1970). The most negative
// 64-bit value has no 64-bit magnitude and counts as nanoseconds.
double dateFromTimestamp(std::int64_t timestamp);

// The same moment as a UTC date, to the millisecond.
QDateTime dateTimeFromTimestamp(std::int64_t timestamp);

// A moment for status lines: numeric date and short time (no seconds) in the local time zone and
// the user's locale ("10/9/25 8:53 AM"). The C locale, whose short form spells the month and
// keeps the seconds, gets "2025-10-09 08:53" instead.
QString shortDateTimeText(const QDateTime &moment);

} // namespace palomet
