#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace palomet {

// The area of the application a log line belongs to; its name is the category string of the
// line.
enum class LogCategory { app, events, cache, media, dates, network };

// The two levels the application writes: failures and status lines are errors, a few milestones
// are information.
enum class LogLevel { error, info };

const char *logCategoryName(LogCategory category);

// One line as the application wrote it.
struct LogRecord
{
    QString subsystem;
    LogCategory category = LogCategory::app;
    LogLevel level = LogLevel::error;
    QString message;
};

// Where log lines go. The default sink writes through Qt's logging under the categories
// "palomet.app", "palomet.events", ... (so QT_LOGGING_RULES can switch levels off); a test may
// put its own sink in place to read the lines.
class LogSink
{
public:
    virtual ~LogSink() = default;
    // Whether a line of this category and level would be written at all.
    virtual bool isEnabled(LogCategory category, LogLevel level) const = 0;
    virtual void write(const LogRecord &record) = 0;
};

// Installs `sink` for the whole process (null restores the default) and returns the previous
// one. Only the event-loop thread calls this, while nothing else logs.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// The subsystem every line carries: the application's desktop-file name, else "Palomet".
// Computed on first use and kept.
QString logSubsystem();

// Writes `message` when the level is enabled for the category. The message is written as given:
// callers never put secrets (keys, tokens, cookies, the QR link, message text) into it.
void logMessage(LogCategory category, const QString &message, LogLevel level);
void logError(LogCategory category, const QString &message);
void logInfo(LogCategory category, const QString &message);

// The last six characters of an identifier, "?" for an empty one: enough to follow a
// conversation or message through the log without writing the identifier out.
QString logTail(const QString &identifier);

} // namespace palomet
