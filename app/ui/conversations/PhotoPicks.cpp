#include "PhotoPicks.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>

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
    QList<RecentMediaFile> found;
    if (limit <= 0) {
        return found;
    }
    const QMimeDatabase mimeDatabase;
    // Hidden folders (thumbnail caches and the like) are left out by not asking for them.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile()) {
            continue;
        }
        const QString type =
            mimeDatabase.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
        const bool isImage = type.startsWith(QLatin1String("image/"));
        const bool isVideo = type.startsWith(QLatin1String("video/"));
        if (!isImage && !isVideo) {
            continue;
        }
        found.append({info.filePath(), isVideo, info.lastModified()});
    }
    std::sort(found.begin(), found.end(), [](const RecentMediaFile &a, const RecentMediaFile &b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        return a.path < b.path;
    });
    if (found.size() > limit) {
        found.resize(limit);
    }
    return found;
}

} // namespace palomet::ui
