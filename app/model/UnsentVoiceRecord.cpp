#include "UnsentVoiceRecord.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace palomet::UnsentVoiceRecords {

namespace {

using nlohmann::json;

const QLatin1String recordSuffix(".json");

} // namespace

QByteArray encode(const UnsentVoiceRecord &record)
{
    const json object = {
        {"conversationID", record.conversationID.toStdString()},
        {"keptAt", record.keptAt},
    };
    const std::string out = object.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(out.data(), qsizetype(out.size()));
}

UnsentVoiceRecord decode(const QByteArray &bytes)
{
    json document;
    try {
        document = json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception &) {
        throw UnsentVoiceRecordError("The record is not valid JSON.");
    }
    if (!document.is_object())
        throw UnsentVoiceRecordError("The record is not a JSON object.");

    UnsentVoiceRecord record;
    const auto conversation = document.find("conversationID");
    if (conversation == document.end() || !conversation->is_string())
        throw UnsentVoiceRecordError("The record names no conversation.");
    const auto &utf8 = conversation->get_ref<const std::string &>();
    record.conversationID = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (record.conversationID.isEmpty())
        throw UnsentVoiceRecordError("The record names no conversation.");

    const auto keptAt = document.find("keptAt");
    if (keptAt == document.end())
        throw UnsentVoiceRecordError("The record has no \"keptAt\".");
    if (keptAt->is_number_unsigned()) {
        const auto value = keptAt->get<std::uint64_t>();
        if (value > std::uint64_t(INT64_MAX))
            throw UnsentVoiceRecordError("The record's \"keptAt\" is out of range.");
        record.keptAt = std::int64_t(value);
    } else if (keptAt->is_number_integer()) {
        record.keptAt = keptAt->get<std::int64_t>();
        if (record.keptAt < 0)
            throw UnsentVoiceRecordError("The record's \"keptAt\" is out of range.");
    } else {
        throw UnsentVoiceRecordError("The record's \"keptAt\" is not an integer.");
    }
    return record;
}

bool isRecordingFileName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^voice-[A-Za-z0-9-]{1,64}\\.(?!json$)[a-z0-9]{1,8}$"));
    return pattern.match(fileName).hasMatch();
}

QString recordFileName(const QString &recordingFileName)
{
    return recordingFileName + recordSuffix;
}

std::optional<QString> recordingFileName(const QString &recordFileName)
{
    if (!recordFileName.endsWith(recordSuffix))
        return std::nullopt;
    const QString recording = recordFileName.chopped(recordSuffix.size());
    if (!isRecordingFileName(recording))
        return std::nullopt;
    return recording;
}

} // namespace palomet::UnsentVoiceRecords
