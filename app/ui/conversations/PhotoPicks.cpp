/*
 * Turns durations into badge text, builds the names that picks and voice recordings are stored
 * under, and lists recent media in one blocking call that scans the folder from scratch.
 */
#include "PhotoPicks.h"

#include "RecentMediaIndex.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace palomet::ui {

namespace {

QString canonicalUuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QString durationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    // The cap keeps the cast within qint64: 75.9 is cut to 75 and shows as "1:15".
    const auto whole = static_cast<qint64>(std::trunc(std::min(seconds, 9.0e15)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString pickExportPath(const QString &sourceName, const QUuid &uuid)
{
    // Only the last path component is kept, so the result is always one folder with one file in
    // it.
    QString name = QFileInfo(sourceName).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        name = QStringLiteral("photo.jpg");
    } else if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".jpg");
    }
    return QStringLiteral("pick-") + canonicalUuidText(uuid) + QLatin1Char('/') + name;
}

QString voiceRecordingFileName(const QUuid &uuid)
{
    return QStringLiteral("voice-") + canonicalUuidText(uuid) + QStringLiteral(".m4a");
}

QList<RecentMediaFile> recentMediaFiles(const QString &folder, int limit)
{
    return newestMediaFiles(scanMediaFolders(folder), limit);
}

} // namespace palomet::ui
