/*
 * Captures log records for as long as a LogCapture lives. The constructor installs a sink that
 * stores each record, the queries scan that list, and the destructor puts the earlier sink back.
 */
#include "LogCapture.h"

namespace palomet::test {

struct LogCapture::Sink final : LogSink
{
    bool isEnabled(LogCategory, LogLevel) const override { return true; }
    void write(const LogRecord &record) override { records.append(record); }
    QList<LogRecord> records;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>())
{
    // Nested captures must end in reverse order, or an older sink is restored over a live one.
    m_previous = setLogSink(m_sink);
}

LogCapture::~LogCapture()
{
    setLogSink(m_previous);
}

QList<LogRecord> LogCapture::records() const
{
    return m_sink->records;
}

bool LogCapture::contains(LogCategory category, LogLevel level, const QString &message) const
{
    for (const LogRecord &record : m_sink->records) {
        if (record.category == category && record.level == level && record.message == message)
            return true;
    }
    return false;
}

int LogCapture::countStartingWith(const QString &prefix) const
{
    int count = 0;
    for (const LogRecord &record : m_sink->records) {
        if (record.message.startsWith(prefix))
            ++count;
    }
    return count;
}

QString LogCapture::dump() const
{
    QString out;
    for (const LogRecord &record : m_sink->records) {
        // A level other than info is printed as error.
        out +=
            QLatin1String(logCategoryName(record.category)) + QLatin1Char(' ') +
            (record.level == LogLevel::info ? QStringLiteral("info ") : QStringLiteral("error ")) +
            record.message + QLatin1Char('\n');
    }
    return out;
}

void LogCapture::clear()
{
    // Empties the list but leaves the sink installed, so later records are still captured.
    m_sink->records.clear();
}

} // namespace palomet::test
