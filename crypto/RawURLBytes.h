#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace palomet {

// A byte string whose JSON form is one string of unpadded base64url text.
class RawURLBytes
{
public:
    RawURLBytes() = default;
    explicit RawURLBytes(QByteArray data) : m_data(std::move(data)) {}

    const QByteArray &data() const noexcept { return m_data; }

    // Unpadded base64url text of data.
    std::string toBase64URL() const;
    // Base64url or standard base64, padded or not. Throws DataCorruptedError
    // ("Invalid base64url string") naming codingPath.
    static RawURLBytes fromBase64URL(std::string_view text, const std::string &codingPath = {});

    friend bool operator==(const RawURLBytes &, const RawURLBytes &) = default;

private:
    QByteArray m_data;
};

} // namespace palomet

namespace nlohmann {
template <> struct adl_serializer<palomet::RawURLBytes>
{
    template <typename BasicJson>
    static void to_json(BasicJson &json, const palomet::RawURLBytes &v)
    {
        json = v.toBase64URL();
    }
    // A non-string value fails with nlohmann's type error.
    template <typename BasicJson> static palomet::RawURLBytes from_json(const BasicJson &json)
    {
        return palomet::RawURLBytes::fromBase64URL(json.template get<std::string>());
    }
};
} // namespace nlohmann
