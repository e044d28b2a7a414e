#include "FeedbackPayload.h"

#include <palomet/Version.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace palomet::ui {

namespace {

struct TypeInfo
{
    FeedbackType type;
    const char *text;
    const char *symbol;
};

// The row order is the order feedbackTypeTexts() returns, and info() falls back to index 2, so
// moving the rows changes both.
constexpr TypeInfo kTypes[] = {
    {FeedbackType::bugReport, "Bug Report", "ladybug.fill"},
    {FeedbackType::featureRequest, "Feature Request", "lightbulb.fill"},
    {FeedbackType::general, "General Feedback", "bubble.left.fill"},
    {FeedbackType::question, "Question", "questionmark.circle.fill"},
};

const TypeInfo &info(FeedbackType type)
{
    for (const TypeInfo &entry : kTypes) {
        if (entry.type == type)
            return entry;
    }
    // Reached only by a value that has no row; it is then treated as general, the third row.
    return kTypes[2];
}

QString orDefault(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString fromView(std::string_view text)
{
    // A view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString feedbackTypeText(FeedbackType type)
{
    return QString::fromLatin1(info(type).text);
}

// The comparison is case-sensitive: "Question" gives the question kind, "question" gives nullopt.
std::optional<FeedbackType> feedbackTypeFromText(const QString &text)
{
    for (const TypeInfo &entry : kTypes) {
        if (text == QLatin1String(entry.text))
            return entry.type;
    }
    return std::nullopt;
}

QStringList feedbackTypeTexts()
{
    QStringList texts;
    for (const TypeInfo &entry : kTypes)
        texts << QString::fromLatin1(entry.text);
    return texts;
}

QString feedbackTypeSymbol(FeedbackType type)
{
    return QString::fromLatin1(info(type).symbol);
}

QString trimmedFeedback(const QString &text)
{
    // QString::trimmed() takes every Unicode space and line break, as the form's rule does.
    return text.trimmed();
}

FeedbackEntry feedbackEntryNow(const QString &name, const QString &email, FeedbackType type,
                               const QString &trimmedText)
{
    FeedbackEntry entry;
    entry.name = name;
    entry.email = email;
    entry.type = type;
    entry.feedback = trimmedText;
    entry.timestamp = QDateTime::currentDateTimeUtc();
    entry.appVersion = fromView(buildinfo::shortVersion);
    entry.buildNumber = fromView(buildinfo::buildNumber);
    entry.systemVersion = QSysInfo::prettyProductName();
    return entry;
}

QByteArray feedbackJson(const FeedbackEntry &entry)
{
    // In UTC the ISO text ends in "Z". A time of 14:05:09.730 at +02:00 becomes 12:05:09.730 here,
    // loses its milliseconds in the next step, and is sent with the time part 12:05:09Z.
    QDateTime when = entry.timestamp.toUTC();
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    const QJsonObject object{
        {QStringLiteral("name"), orDefault(entry.name, "Not provided")},
        {QStringLiteral("email"), orDefault(entry.email, "Not provided")},
        {QStringLiteral("type"), feedbackTypeText(entry.type)},
        {QStringLiteral("feedback"), entry.feedback},
        {QStringLiteral("appVersion"), orDefault(entry.appVersion, "Unknown")},
        {QStringLiteral("buildNumber"), orDefault(entry.buildNumber, "Unknown")},
        {QStringLiteral("timestamp"), when.toString(Qt::ISODate)},
        {QStringLiteral("platform"), QStringLiteral("Linux")},
        {QStringLiteral("systemVersion"), entry.systemVersion},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace palomet::ui
