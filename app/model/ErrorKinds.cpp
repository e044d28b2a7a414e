#include "ErrorKinds.h"

#include "client/GMClientError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <stdexcept>

namespace palomet {

QString describeError(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isSessionExpiredError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GMClientError &e) {
        return e.kind() == GMClientError::Kind::notLoggedIn;
    } catch (const GMHTTPError &e) {
        return e.kind() == GMHTTPError::Kind::httpError &&
               (e.statusCode() == 401 || e.statusCode() == 403);
    } catch (const GMTransportError &e) {
        return e.networkError() == QNetworkReply::AuthenticationRequiredError;
    } catch (...) {
        return false;
    }
}

} // namespace palomet
