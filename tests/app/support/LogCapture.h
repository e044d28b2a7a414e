#pragma once

#include "services/AppLog.h"

#include <QList>
#include <QString>

#include <memory>

namespace palomet::test {

// Collects every application log line while it lives (all categories and levels enabled), and
// puts the previous sink back when it goes.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogRecord> records() const;
    // Whether a line with exactly this category, level and text was written.
    bool contains(LogCategory category, LogLevel level, const QString &message) const;
    // How many lines start with `prefix` (any category and level).
    int countStartingWith(const QString &prefix) const;
    // Every message, one per line, for failure output.
    QString dump() const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<LogSink> m_previous;
};

} // namespace palomet::test
