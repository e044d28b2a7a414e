#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace palomet {

// A voice message whose send failed, as the record kept beside its recording says: the
// conversation it was recorded for and when it was kept (milliseconds since 1970), which orders
// the conversation's unsent messages oldest first.
struct UnsentVoiceRecord
{
    QString conversationID;
    std::int64_t keptAt = 0;

    bool operator==(const UnsentVoiceRecord &) const = default;
};

// A record could not be decoded; the description says what is wrong without repeating any of
// its content.
class UnsentVoiceRecordError : public std::runtime_error
{
public:
    explicit UnsentVoiceRecordError(const std::string &description)
        : std::runtime_error(description)
    {}
};

// A record is a compact JSON object with "conversationID" (non-empty text) and "keptAt" (a
// non-negative integer); other keys are ignored. It is named after its recording: the
// recording's file name followed by ".json".
namespace UnsentVoiceRecords {

QByteArray encode(const UnsentVoiceRecord &record);
// Throws UnsentVoiceRecordError.
UnsentVoiceRecord decode(const QByteArray &bytes);

// True for the names Palomet gives kept recordings: "voice-", letters, digits and hyphens, and
// an extension of lower-case letters and digits other than "json".
bool isRecordingFileName(const QString &fileName);
QString recordFileName(const QString &recordingFileName);
// The recording a record's file name stands for, or nullopt for a name that is no record's.
std::optional<QString> recordingFileName(const QString &recordFileName);

} // namespace UnsentVoiceRecords

} // namespace palomet
