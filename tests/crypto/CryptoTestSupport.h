#pragma once

#include "CryptoError.h"
#include "PlatformCryptoError.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ostream>

// Byte strings print as hex in failure messages.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << "hex:" << bytes.toHex().toStdString();
}

namespace palomet::test {

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

inline QByteArray repeated(char byte, qsizetype count)
{
    return QByteArray(count, byte);
}

// Runs f and returns the CryptoError it throws; fails the test when it throws nothing or
// something else.
template <typename F> CryptoError expectCryptoError(F &&f)
{
    try {
        f();
    } catch (const CryptoError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "expected CryptoError, got: " << e.what();
        throw;
    }
    ADD_FAILURE() << "expected CryptoError, nothing thrown";
    throw std::logic_error("no error");
}

template <typename F> PlatformCryptoError expectPlatformError(F &&f)
{
    try {
        f();
    } catch (const PlatformCryptoError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "expected PlatformCryptoError, got: " << e.what();
        throw;
    }
    ADD_FAILURE() << "expected PlatformCryptoError, nothing thrown";
    throw std::logic_error("no error");
}

} // namespace palomet::test
