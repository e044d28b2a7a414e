#include "AttachmentFiles.h"

#include "PrivateFiles.h"
#include "client/MediaTypes.h"
#include "services/PMCacheStore.h"

#include <QCryptographicHash>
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

} // namespace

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
        throw AttachmentFileError("The file \"" + utf8(name) + "\" is larger than " +
                                  std::to_string(maxSendBytes >> 20) + " MB.");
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
        throw AttachmentFileError("The file \"" + utf8(name) + "\" is larger than " +
                                  std::to_string(maxSendBytes >> 20) + " MB.");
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

} // namespace palomet::AttachmentFiles
