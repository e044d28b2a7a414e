// The record kept beside an unsent voice message is read back at every start: whatever it holds,
// decoding either fails with the record's own error or gives a record that writes back to one
// decoding to the same.
#include "UnsentVoiceRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    UnsentVoiceRecord record;
    try {
        record = UnsentVoiceRecords::decode(input);
    } catch (const UnsentVoiceRecordError &) {
        return 0;
    }
    if (record.conversationID.isEmpty() || record.keptAt < 0)
        std::abort();
    if (UnsentVoiceRecords::decode(UnsentVoiceRecords::encode(record)) != record)
        std::abort();
    // File names of the folder come from the same outside: a name is a record's only when its
    // recording's name is one Palomet gives, and the two map back to each other.
    const QString name = QString::fromUtf8(input.left(96));
    if (const std::optional<QString> recording = UnsentVoiceRecords::recordingFileName(name)) {
        if (!UnsentVoiceRecords::isRecordingFileName(*recording) ||
            UnsentVoiceRecords::recordFileName(*recording) != name ||
            recording->contains(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
