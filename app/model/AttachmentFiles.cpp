#include "AttachmentFiles.h"

#include "Opener.h"
#include "PrivateFiles.h"
#include "client/MediaTypes.h"
#include "services/PMCacheStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

namespace palomet::AttachmentFiles {

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 16;
    while (!first.atEnd()) {
        if (first.read(chunk) != second.read(chunk))
            return false;
    }
    return true;
}

// The sender's name as a file name of its own, or empty when it cannot be one.
QString plainFileName(const QString &name)
{
    const QString plain = name.trimmed();
    if (plain.isEmpty() || plain.startsWith(QLatin1Char('.')) || plain.contains(QLatin1Char('/')) ||
        plain.toUtf8().size() > 200)
        return {};
    for (const QChar c : plain) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return {};
    }
    return plain;
}

} // namespace

std::string tooLargeDescription(const QString &fileName)
{
    return "The file \"" + utf8(fileName) + "\" is larger than " +
           std::to_string(maxSendBytes >> 20) + " MB.";
}

OutgoingFile readOutgoingFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists())
        throw AttachmentFileError("The file \"" + utf8(name) + "\" does not exist.");
    if (!info.isFile())
        throw AttachmentFileError("\"" + utf8(name) + "\" is not a file.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AttachmentFileError("The file \"" + utf8(name) +
                                  "\" could not be read: " + utf8(file.errorString()));
    // The size is checked on the open file: it may have changed since the look above.
    if (file.size() > maxSendBytes)
        throw AttachmentFileError(tooLargeDescription(name));
    // read(n) sets n bytes aside before it reads, and the bytes keep that room while they wait
    // to be sent: the file's own size (and one more, to see it grow) instead of the bound.
    const qint64 size = file.size();
    QByteArray bytes = file.read(size + 1);
    if (bytes.size() > size && file.error() == QFileDevice::NoError)
        bytes += file.read(maxSendBytes + 1 - bytes.size());
    if (file.error() != QFileDevice::NoError)
        throw AttachmentFileError("The file \"" + utf8(name) +
                                  "\" could not be read: " + utf8(file.errorString()));
    if (bytes.size() > maxSendBytes)
        throw AttachmentFileError(tooLargeDescription(name));
    return OutgoingFile{std::move(bytes), name, mimeTypeForFileName(name)};
}

QString mimeTypeForFileName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return octetStream;
    // Only the extension counts: a name such as "Makefile" or "README" says nothing here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + suffix,
                                                           QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return octetStream;
    return type.name();
}

QString effectiveMimeType(const conversations::MediaContent &media)
{
    if (!media.mimetype().empty())
        return QString::fromStdString(media.mimetype());
    return mimeTypeForFileName(QStringLiteral("file.") + MediaTypes::fileExtension(media.format()));
}

QString inlineMediaKey(const QByteArray &data)
{
    return QStringLiteral("inline:") +
           QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString temporaryFileName(const QString &mimeType)
{
    return QStringLiteral("pm-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
           QLatin1Char('.') + PMCacheStore::mediaFileExtension(mimeType);
}

void writeIfMissing(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo::exists(path))
        return;
    PrivateFiles::writeAtomically(path, bytes);
}

QString keepUnderOwnName(const QString &path, const QString &name, const QString &folder)
{
    const QString plain = plainFileName(name);
    // The desktop runs what it takes for a program or launcher when it is clicked in the file
    // manager: such a file keeps its cache name, which says nothing of the sender's.
    if (plain.isEmpty() || Opener::isLaunchableFile(QDir(folder).filePath(plain)) ||
        Opener::isLaunchableFile(path))
        return {};
    PrivateFiles::makeDirectory(folder);
    const QFileInfo parts(plain);
    const QString suffix = parts.suffix();
    const QString stem = suffix.isEmpty() ? plain : plain.chopped(suffix.size() + 1);
    for (int number = 1; number < 100; ++number) {
        const QString candidate =
            number == 1 ? plain
                        : stem + QStringLiteral(" (%1)").arg(number) +
                              (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        const QString target = QDir(folder).filePath(candidate);
        switch (PrivateFiles::entryAt(target)) {
        case PrivateFiles::Entry::missing:
            PrivateFiles::copyToNew(path, target);
            return target;
        case PrivateFiles::Entry::file:
            if (sameContent(path, target))
                return target;
            break;
        default:
            break;
        }
    }
    return {};
}

} // namespace palomet::AttachmentFiles
