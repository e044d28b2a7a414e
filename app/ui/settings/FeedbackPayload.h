#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// What the feedback form sends: its four kinds of feedback and the JSON object posted to the
// feedback webhook.
namespace palomet::ui {

// In the order the form lists them; the text is both shown and sent.
enum class FeedbackType { bugReport, featureRequest, general, question };

QString feedbackTypeText(FeedbackType type);
// Exactly one of the four texts, as written; nullopt for anything else.
std::optional<FeedbackType> feedbackTypeFromText(const QString &text);
// The four texts in order.
QStringList feedbackTypeTexts();
// The design's symbol name of a type's icon.
QString feedbackTypeSymbol(FeedbackType type);

// The text with white space and line breaks removed at both ends (inner ones stay).
QString trimmedFeedback(const QString &text);

// One feedback as posted.
struct FeedbackEntry
{
    QString name;  // as typed; empty is sent as "Not provided"
    QString email; // as typed; empty is sent as "Not provided"
    FeedbackType type = FeedbackType::general;
    QString feedback; // already trimmed
    QDateTime timestamp;
    QString appVersion;  // empty is sent as "Unknown"
    QString buildNumber; // empty is sent as "Unknown"
    QString systemVersion;
};

// The entry with this build's version, this system's name and the time now.
FeedbackEntry feedbackEntryNow(const QString &name, const QString &email, FeedbackType type,
                               const QString &trimmedText);

// The compact JSON object with exactly the nine string members "name", "email", "type",
// "feedback", "appVersion", "buildNumber", "timestamp" (ISO 8601, UTC, whole seconds, "Z"),
// "platform" ("Linux") and "systemVersion".
QByteArray feedbackJson(const FeedbackEntry &entry);

} // namespace palomet::ui
