/*
 * Pairs each kind with its own text in a named factory; the constructor is private, so outside
 * code cannot mix them.
 */
#include "GMHTTPError.h"

#include <string>

namespace palomet {

GMHTTPError::GMHTTPError(Kind kind, const std::string &description, int statusCode,
                         std::optional<QByteArray> body)
    : std::runtime_error(description), m_kind(kind), m_statusCode(statusCode),
      m_body(std::move(body))
{}

GMHTTPError GMHTTPError::httpError(int statusCode, std::optional<QByteArray> body)
{
    // Status 404 gives "HTTP error: 404"; the body is moved along, and an absent one stays
    // distinct from an empty one.
    return GMHTTPError(Kind::httpError, "HTTP error: " + std::to_string(statusCode), statusCode,
                       std::move(body));
}

GMHTTPError GMHTTPError::invalidResponse()
{
    return GMHTTPError(Kind::invalidResponse, "Invalid HTTP response", 0, std::nullopt);
}

GMHTTPError GMHTTPError::responseTooLarge()
{
    return GMHTTPError(Kind::responseTooLarge, "HTTP response too large", 0, std::nullopt);
}

} // namespace palomet
