#pragma once

#include "conversations.pb.h"

#include <QString>

#include <map>

namespace palomet {

// The MIME types of attachments the protocol knows by name, with the media format an upload is
// declared with and the file extension a downloaded attachment is stored under.
namespace MediaTypes {

struct MediaType
{
    QString fileExtension; // without a leading dot
    conversations::MediaFormats format;
};

// The fixed table: exact, lower-case "type/subtype" keys. Built once, never changed.
const std::map<QString, MediaType> &mimeTypes();

// The table's format for an exact (case-sensitive) hit; otherwise the unspecified format of the
// top-level type before the first "/" ("image", "video", "audio"), and APP_UNSPECIFIED for anything
// else.
conversations::MediaFormats mediaFormat(const QString &mimeType);

// The extension of the table row with that format (compared by raw number, so an unrecognised
// value works too); "bin" when no row has it.
QString fileExtension(conversations::MediaFormats format);

} // namespace MediaTypes

} // namespace palomet
