#pragma once

#include <QLoggingCategory>

namespace palomet::schema {

// The schema layer's log category, "palomet.schema".
Q_DECLARE_LOGGING_CATEGORY(lcSchema)

// Routes protobuf's own diagnostics (for example "String field ... contains invalid UTF-8")
// to lcSchema instead of stderr. Safe to call any number of times, from any thread: the
// handler is installed once. The codec and equality helpers call it themselves.
void installProtobufLogHandler();

} // namespace palomet::schema
