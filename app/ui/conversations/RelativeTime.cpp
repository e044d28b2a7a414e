/*
 * Turns moments into short display texts, with no state kept between calls. The relative text
 * depends on elapsed milliseconds alone until two days have passed; from then on ICU formats a
 * date. The timestamp variant converts its number first and takes the same path. The send time
 * instead compares calendar days in the given zone and is formatted by QLocale. Callers pass in
 * the current time, so no function here reads the clock.
 */
#include "RelativeTime.h"

#include "services/Timestamps.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace palomet::ui {

QString abbreviatedDate(const QDateTime &moment, const QLocale &locale, const QTimeZone &zone)
{
    const QByteArray localeName = locale.bcp47Name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale = icu::Locale::forLanguageTag(localeName.constData(), status);
    // ICU functions do nothing when handed a status that already holds a failure, so it is cleared
    // here; otherwise the root locale could not yield a format either.
    if (U_FAILURE(status)) {
        icuLocale = icu::Locale::getRoot();
        status = U_ZERO_ERROR;
    }
    // The skeleton of an abbreviated month with day and year; ICU orders it for the locale.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(u"yMMMd", icuLocale, status));
    if (U_FAILURE(status) || !format) {
        return moment.toTimeZone(zone).date().toString(Qt::ISODate);
    }
    const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArrayLiteral("UTC");
    // The format takes ownership of the zone object and deletes it.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(zoneId.constData(), int32_t(zoneId.size())))));
    icu::UnicodeString text;
    format->format(UDate(moment.toMSecsSinceEpoch()), text);
    // Both libraries store UTF-16, so the units are copied as they are, before `text` goes out of
    // scope.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString relativeTimeText(const QDateTime &messageTime, const QDateTime &now, const QLocale &locale,
                         const QTimeZone &zone)
{
    // Milliseconds keep the strict bounds exact: 59.9 s is still "Just now".
    const qint64 ms = messageTime.msecsTo(now);
    if (ms < 60'000) {
        return QStringLiteral("Just now");
    }
    if (ms < 3'600'000) {
        // Integer division drops the remainder: 119,999 ms gives "1m" and 3,599,999 ms gives
        // "59m".
        return QString::number(ms / 60'000) + QLatin1Char('m');
    }
    if (ms < 86'400'000) {
        return QString::number(ms / 3'600'000) + QLatin1Char('h');
    }
    if (ms < 172'800'000) {
        return QStringLiteral("Yesterday");
    }
    return abbreviatedDate(messageTime, locale, zone);
}

QString relativeTimeTextForTimestamp(qint64 timestamp, const QDateTime &now, const QLocale &locale,
                                     const QTimeZone &zone)
{
    return relativeTimeText(palomet::dateTimeFromTimestamp(timestamp), now, locale, zone);
}

QString messageTimeText(const QDateTime &moment, const QDateTime &now, const QLocale &locale,
                        const QTimeZone &zone)
{
    const QDateTime local = moment.toTimeZone(zone);
    // Today's date would only repeat what the reader knows.
    const bool today = local.date() == now.toTimeZone(zone).date();
    if (locale.language() == QLocale::C)
        return local.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
    return today ? locale.toString(local.time(), QLocale::ShortFormat)
                 : locale.toString(local, QLocale::ShortFormat);
}

} // namespace palomet::ui
