#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// The time texts of the conversation screens: how long ago a row's last message came, and when a
// message was sent.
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

// A message's send time under its bubble, in the time zone: the locale's short time alone for a
// message of the day `now` falls on ("8:53 AM"), else its numeric date and short time
// ("10/9/25 8:53 AM"). The C locale, whose short forms spell the month and keep the seconds,
// gets "08:53" and "2025-10-09 08:53".
QString messageTimeText(const QDateTime &moment, const QDateTime &now,
                        const QLocale &locale = QLocale(),
                        const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace palomet::ui
