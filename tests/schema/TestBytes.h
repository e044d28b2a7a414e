#pragma once

// Small helpers to write wire bytes in tests.

#include <google/protobuf/message.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace palomet::schema::test {

// Bytes from decimal values: B({10, 0}).
inline std::string B(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
    }
    return out;
}

// Bytes from hexadecimal text, spaces ignored: H("0a 01 61").
inline std::string H(const std::string &hex)
{
    std::string out;
    int pending = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int nibble = std::isdigit(static_cast<unsigned char>(c))
                               ? c - '0'
                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (nibble < 0 || nibble > 15) {
            throw std::invalid_argument("bad hex");
        }
        if (pending < 0) {
            pending = nibble;
        } else {
            out.push_back(static_cast<char>(pending * 16 + nibble));
            pending = -1;
        }
    }
    if (pending >= 0) {
        throw std::invalid_argument("odd hex");
    }
    return out;
}

// `count` copies of one byte value.
inline std::string repeatByte(int value, size_t count)
{
    return std::string(count, static_cast<char>(static_cast<uint8_t>(value)));
}

// The ten-byte varint of -1.
inline std::string minusOneVarint()
{
    return H("ff ff ff ff ff ff ff ff ff 01");
}

// Hex text of bytes, for readable failure output.
inline std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A fresh empty message of the same type as `prototype`.
inline std::unique_ptr<google::protobuf::Message> blank(const google::protobuf::Message &prototype)
{
    return std::unique_ptr<google::protobuf::Message>(prototype.New());
}

} // namespace palomet::schema::test
