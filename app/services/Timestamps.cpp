#include "Timestamps.h"

#include <QLocale>

#include <cmath>

namespace palomet {

double dateFromTimestamp(std::int64_t timestamp)
{
    // The magnitude in unsigned arithmetic: negating INT64_MIN as a signed value is undefined,
    // while 0 - 2^63 in uint64 is 2^63, which falls in the nanosecond band as it should.
    const std::uint64_t magnitude =
        timestamp < 0 ? std::uint64_t(0) - std::uint64_t(timestamp) : std::uint64_t(timestamp);
    const double value = double(timestamp);
    if (magnitude >= 1'000'000'000'000'000'000ULL)
        return value / 1'000'000'000.0;
    if (magnitude >= 1'000'000'000'000'000ULL)
        return value / 1'000'000.0;
    if (magnitude >= 1'000'000'000'000ULL)
        return value / 1000.0;
    return value;
}

QDateTime dateTimeFromTimestamp(std::int64_t timestamp)
{
    const double milliseconds = std::round(dateFromTimestamp(timestamp) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
}

QString shortDateTimeText(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return locale.toString(local, QLocale::ShortFormat);
}

} // namespace palomet
