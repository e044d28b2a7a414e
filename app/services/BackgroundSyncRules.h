#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace palomet {

struct PMPushConfiguration;

// Minutes the background-sync scheduler waits before its next run: the configured interval, but
// never less than 5 (also when a stored value bypassed the configuration's own limits).
std::int64_t backgroundSyncWaitMinutes(const PMPushConfiguration &configuration);
// The reason a scheduled run carries into its failure log line: "scheduled_15m".
QString backgroundSyncReason(std::int64_t minutes);

// The wait before the one retry after an unclean exit: uniformly random from 0.4 to 1.3 seconds,
// both included, so that many clients do not retry in step.
double backgroundSyncRetryDelaySeconds();

QString backgroundSyncSucceededStatusText(const QDateTime &finishedAt);
QString backgroundSyncFailedStatusText(const QString &description);
QString backgroundSyncRetryLogText(double delaySeconds);
QString backgroundSyncFailedLogText(const QString &reason, int attempt, const QString &description);

} // namespace palomet
