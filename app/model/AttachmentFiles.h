#pragma once

#include "conversations.pb.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace palomet {

// A file picked for sending could not be read; the description says why.
class AttachmentFileError : public std::runtime_error
{
public:
    explicit AttachmentFileError(const std::string &description) : std::runtime_error(description)
    {}
};

// Local files of attachments: reading one to send, the MIME types and names of files written for
// received ones. The functions that touch the disk block: the model runs them off the event-loop
// thread.
namespace AttachmentFiles {

// Larger files are refused before they are read: the whole file is held in memory (and once
// more, encrypted) while it uploads.
inline constexpr qint64 maxSendBytes = qint64(100) << 20;

// Why a file of `fileName` larger than maxSendBytes is refused: "The file "x" is larger than
// 100 MB."
std::string tooLargeDescription(const QString &fileName);

// A file as it is sent: its bytes, its name (the path's last component) and its MIME type.
struct OutgoingFile
{
    QByteArray bytes;
    QString fileName;
    QString mimeType;
};

// Reads the whole file. Throws AttachmentFileError (missing, unreadable, not a regular file,
// larger than maxSendBytes).
OutgoingFile readOutgoingFile(const QString &path);

// The MIME type of a file name by its extension; "application/octet-stream" for a name without
// an extension or with one that names no known type.
QString mimeTypeForFileName(const QString &fileName);

// The MIME type of a received attachment: its own when it names one, else the type of the file
// extension its media format stands for, else "application/octet-stream".
QString effectiveMimeType(const conversations::MediaContent &media);

// The cache key of bytes carried inside a message: "inline:" and their SHA-256 in lower-case hex.
QString inlineMediaKey(const QByteArray &data);

// A fresh file name for an attachment that could not go into the cache: "pm-", a new UUID and the
// extension of the MIME type. Nothing of the sender's (file name, extension) reaches it, so it
// names no other folder and no launcher.
QString temporaryFileName(const QString &mimeType);

// Writes `bytes` to `path` (0600, atomically, its folder 0700) unless a file is already there.
// Throws PrivateFileError.
void writeIfMissing(const QString &path, const QByteArray &bytes);

// The attachment file at `path` under the attachment's own `name`, in `folder` (0700, the copy
// 0600), where the user can find it by that name: the file there already when it holds the same
// bytes, else a new copy, named with " (2)", " (3)", ... before the extension when the name is
// taken. Empty when the sender's name cannot serve as a file name here (blank, hidden, too long,
// a path, or a name or content the desktop would run rather than show): the file is then left
// where it is. Throws PrivateFileError.
QString keepUnderOwnName(const QString &path, const QString &name, const QString &folder);

} // namespace AttachmentFiles

} // namespace palomet
