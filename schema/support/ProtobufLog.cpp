#include "support/ProtobufLog.h"

#include <QMessageLogger>
#include <QString>
#include <google/protobuf/stubs/logging.h>

#include <mutex>

namespace palomet::schema {

Q_LOGGING_CATEGORY(lcSchema, "palomet.schema", QtInfoMsg)

namespace {

// protobuf's runtime messages name types and fields, never field values, and nothing here adds
// message content: the text is passed on as protobuf wrote it.
void routeToQt(google::protobuf::LogLevel level, const char *filename, int line,
               const std::string &message)
{
    const QLoggingCategory &category = lcSchema();
    const QMessageLogger logger(filename, line, nullptr, category.categoryName());
    const QString text = QString::fromStdString(message);
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        if (category.isInfoEnabled()) {
            logger.info().noquote() << text;
        }
        break;
    case google::protobuf::LOGLEVEL_WARNING:
        if (category.isWarningEnabled()) {
            logger.warning().noquote() << text;
        }
        break;
    default:
        // ERROR and FATAL; protobuf itself aborts after a FATAL, so no qFatal here.
        if (category.isCriticalEnabled()) {
            logger.critical().noquote() << text;
        }
        break;
    }
}

} // namespace

void installProtobufLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&routeToQt); });
}

} // namespace palomet::schema
