#pragma once

#include <QString>

#include <exception>

namespace palomet {

// The error's description for the user (its what(), read as UTF-8); a failure that is no
// std::exception reads as "Unknown error".
QString describeError(std::exception_ptr error);

// The one test that a failure means the paired session has expired: the client's not-logged-in
// error, an HTTP status of 401 or 403, or the network's "authentication required". Decided by
// the error's kind, never by its text.
bool isSessionExpiredError(std::exception_ptr error);

} // namespace palomet
