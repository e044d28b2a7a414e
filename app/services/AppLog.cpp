/*
 * Passes each log line from logError or logInfo through logMessage to the one sink the process
 * shares. logMessage asks the sink whether the category and level are enabled before it builds the
 * record, so a disabled line costs no subsystem lookup. The default sink maps the category to a Qt
 * logging category and writes there; setLogSink swaps it for another.
 */
#include "AppLog.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QVariant>

#include <mutex>

namespace palomet {

namespace {

Q_LOGGING_CATEGORY(lcApp, "palomet.app")
Q_LOGGING_CATEGORY(lcEvents, "palomet.events")
Q_LOGGING_CATEGORY(lcCache, "palomet.cache")
Q_LOGGING_CATEGORY(lcMedia, "palomet.media")
Q_LOGGING_CATEGORY(lcDates, "palomet.dates")
Q_LOGGING_CATEGORY(lcNetwork, "palomet.network")

const QLoggingCategory &qtCategory(LogCategory category)
{
    // No default label, so a compiler that checks enum switches can report a category added
    // without a case. A value outside the enum ends up as network.
    switch (category) {
    case LogCategory::app:
        return lcApp();
    case LogCategory::events:
        return lcEvents();
    case LogCategory::cache:
        return lcCache();
    case LogCategory::media:
        return lcMedia();
    case LogCategory::dates:
        return lcDates();
    case LogCategory::network:
        break;
    }
    return lcNetwork();
}

class QtLogSink final : public LogSink
{
public:
    bool isEnabled(LogCategory category, LogLevel level) const override
    {
        const QLoggingCategory &qt = qtCategory(category);
        return level == LogLevel::info ? qt.isInfoEnabled() : qt.isCriticalEnabled();
    }

    void write(const LogRecord &record) override
    {
        const QLoggingCategory &qt = qtCategory(record.category);
        // "%s" with the message as an argument: a '%' in the text is never read as a format.
        const QByteArray text = record.message.toUtf8();
        // Neither branch consults the category's enabled levels, so a caller that skips isEnabled
        // gets its line written even when the level is switched off.
        if (record.level == LogLevel::info) {
            QMessageLogger(nullptr, 0, nullptr, qt.categoryName()).info("%s", text.constData());
        } else {
            QMessageLogger(nullptr, 0, nullptr, qt.categoryName()).critical("%s", text.constData());
        }
    }
};

std::shared_ptr<LogSink> &currentSink()
{
    static std::shared_ptr<LogSink> sink = std::make_shared<QtLogSink>();
    return sink;
}

} // namespace

const char *logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::app:
        return "app";
    case LogCategory::events:
        return "events";
    case LogCategory::cache:
        return "cache";
    case LogCategory::media:
        return "media";
    case LogCategory::dates:
        return "dates";
    case LogCategory::network:
        break;
    }
    return "network";
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink)
{
    // Keeps the shared pointer non-null, which logMessage relies on when it dereferences it
    // unchecked.
    if (!sink)
        sink = std::make_shared<QtLogSink>();
    return std::exchange(currentSink(), std::move(sink));
}

QString logSubsystem()
{
    static std::once_flag once;
    static QString subsystem;
    // A first call made before the application object exists settles on "Palomet" for the rest of
    // the process.
    std::call_once(once, [] {
        // QGuiApplication publishes the desktop-file name as a property of the application
        // object; a bare QCoreApplication (a tool, a test) has none.
        if (QCoreApplication *app = QCoreApplication::instance())
            subsystem = app->property("desktopFileName").toString();
        if (subsystem.isEmpty())
            subsystem = QStringLiteral("Palomet");
    });
    return subsystem;
}

void logMessage(LogCategory category, const QString &message, LogLevel level)
{
    // The copy keeps the sink alive until write returns, even if write itself installs another
    // one.
    const std::shared_ptr<LogSink> sink = currentSink();
    if (!sink->isEnabled(category, level))
        return;
    sink->write(LogRecord{logSubsystem(), category, level, message});
}

void logError(LogCategory category, const QString &message)
{
    logMessage(category, message, LogLevel::error);
}

void logInfo(LogCategory category, const QString &message)
{
    logMessage(category, message, LogLevel::info);
}

QString logTail(const QString &identifier)
{
    if (identifier.isEmpty())
        return QStringLiteral("?");
    // Shorter identifiers come back whole: "abc" stays "abc", while "abcdefgh" gives "cdefgh".
    return identifier.right(6);
}

} // namespace palomet
