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
    const auto whole = static_cast<qint64>(std::trunc(std::min(seconds, 9.0e15)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString pickExportFileName(const QString &sourceName, const QUuid &uuid)
{
    const QString name = sourceName.isEmpty() ? QStringLiteral("photo.jpg") : sourceName;
    QString extension = QFileInfo(name).suffix().toLower();
    if (extension.isEmpty()) {
        extension = QStringLiteral("jpg");
    }
    return QStringLiteral("pick-") + canonicalUuidText(uuid) + QLatin1Char('.') + extension;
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
