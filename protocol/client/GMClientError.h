#pragma once

#include <stdexcept>

namespace palomet {

// The client facade's own failures; callers decide on kind(), never on the text.
class GMClientError : public std::runtime_error
{
public:
    enum class Kind {
        notLoggedIn,
        backgroundPollingExitedUncleanly,
    };

    explicit GMClientError(Kind kind);

    // "Not logged in".
    static GMClientError notLoggedIn() { return GMClientError(Kind::notLoggedIn); }
    // "Background polling exited before receiving data".
    static GMClientError backgroundPollingExitedUncleanly()
    {
        return GMClientError(Kind::backgroundPollingExitedUncleanly);
    }

    Kind kind() const noexcept { return m_kind; }

    bool operator==(const GMClientError &other) const noexcept { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace palomet
