#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>

namespace palomet {

// The HTTP client's own failures. The reply body travels with httpError for the caller to
// look at, but it is never part of the description.
class GMHTTPError : public std::runtime_error
{
public:
    enum class Kind {
        httpError,
        invalidResponse,
        responseTooLarge,
    };

    // "HTTP error: " and the status in decimal. `body` is absent for the streamed send.
    static GMHTTPError httpError(int statusCode, std::optional<QByteArray> body);
    // "Invalid HTTP response".
    static GMHTTPError invalidResponse();
    // "HTTP response too large": a whole answer over the client's cap, ended unread.
    static GMHTTPError responseTooLarge();

    Kind kind() const noexcept { return m_kind; }
    // The reply's status (httpError), 0 otherwise.
    int statusCode() const noexcept { return m_statusCode; }
    const std::optional<QByteArray> &body() const noexcept { return m_body; }

private:
    GMHTTPError(Kind kind, const std::string &description, int statusCode,
                std::optional<QByteArray> body);

    Kind m_kind;
    int m_statusCode;
    std::optional<QByteArray> m_body;
};

} // namespace palomet
