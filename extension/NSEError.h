#pragma once

#include <stdexcept>
#include <string>

namespace palomet::extension {

// The extension's own failures of the wake-up fetch: domain "NSE" with a small code and a fixed
// description (1 to 4 unusable credentials, 11 the long poll's time limit).
class NSEError : public std::runtime_error
{
public:
    static constexpr const char *kDomain = "NSE";

    enum Code {
        noAppGroupContainer = 1,
        noAuthDataFile = 2,
        noTachyonAuthToken = 3,
        noMobileDeviceInfo = 4,
        longPollTimedOut = 11,
    };

    explicit NSEError(Code code);

    Code code() const noexcept { return m_code; }

private:
    Code m_code;
};

} // namespace palomet::extension
