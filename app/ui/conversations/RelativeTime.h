#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// The time column of a conversation row: how long ago the last message came.
namespace palomet::ui {

// "Just now" under a minute (and for times ahead of now), then "Nm" and "Nh" with the count
// truncated, "Yesterday" from one up to two days, else the message's date in the locale's
// abbreviated style (for example "Jan 5, 2024") in the given time zone. The bounds are strict:
// exactly 60 s is "1m", 3600 s "1h", 86400 s "Yesterday", 172800 s the date.
QString relativeTimeText(const QDateTime &messageTime, const QDateTime &now,
                         const QLocale &locale = QLocale(),
                         const QTimeZone &zone = QTimeZone::systemTimeZone());

// The same for a protocol timestamp of any unit (seconds, milliseconds, microseconds or
// nanoseconds since 1970, told apart by size), as the conversation record carries it.
QString relativeTimeTextForTimestamp(qint64 timestamp, const QDateTime &now,
                                     const QLocale &locale = QLocale(),
                                     const QTimeZone &zone = QTimeZone::systemTimeZone());

// A date in the locale's abbreviated date style, without time, as seen in the time zone.
QString abbreviatedDate(const QDateTime &moment, const QLocale &locale = QLocale(),
                        const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace palomet::ui
