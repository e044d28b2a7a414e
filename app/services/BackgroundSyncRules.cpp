/*
 * Small stateless rules for background sync: one clamps the wait, one draws the retry delay, and
 * the rest build status and log texts from the values they are given.
 */
#include "BackgroundSyncRules.h"

#include "PMPushConfiguration.h"
#include "Timestamps.h"

#include <QRandomGenerator>

#include <algorithm>

namespace palomet {

std::int64_t backgroundSyncWaitMinutes(const PMPushConfiguration &configuration)
{
    // The explicit 64-bit type converts both operands, since std::max can't deduce one type from
    // two different ones.
    return std::max<std::int64_t>(configuration.backgroundSyncIntervalMinutes,
                                  PMPushConfiguration::kMinimumSyncIntervalMinutes);
}

QString backgroundSyncReason(std::int64_t minutes)
{
    return QStringLiteral("scheduled_%1m").arg(minutes);
}

double backgroundSyncRetryDelaySeconds()
{
    // Whole milliseconds from 400 to 1300 inclusive: both ends can come up.
    return double(QRandomGenerator::global()->bounded(400, 1301)) / 1000.0;
}

QString backgroundSyncSucceededStatusText(const QDateTime &finishedAt)
{
    return QStringLiteral("Background sync succeeded (") + shortDateTimeText(finishedAt) +
           QStringLiteral(").");
}

QString backgroundSyncFailedStatusText(const QString &description)
{
    return QStringLiteral("Background sync failed: ") + description;
}

QString backgroundSyncRetryLogText(double delaySeconds)
{
    return QStringLiteral("Background sync unclean exit; retrying after %1s")
        .arg(delaySeconds, 0, 'f', 2);
}

QString backgroundSyncFailedLogText(const QString &reason, int attempt, const QString &description)
{
    // One call takes all three texts, so a "%1" inside reason or description stays as it is;
    // chained calls could replace it.
    return QStringLiteral("Background sync failed reason=%1 attempt=%2: %3")
        .arg(reason, QString::number(attempt), description);
}

} // namespace palomet
