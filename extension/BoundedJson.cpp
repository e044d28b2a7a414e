#include "BoundedJson.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace palomet::extension {

namespace {

using json = nlohmann::ordered_json;

// Builds the value as the library's DOM builder does, with an index of each open object's keys.
class OrderedBuilder
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit OrderedBuilder(json &root) : m_root(root) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t &) { return put(value) != nullptr; }
    bool string(string_t &value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t &) { return false; } // JSON text has no binary values

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(string_t &key)
    {
        m_open.back().key = std::move(key);
        return true;
    }
    bool end_object()
    {
        m_open.pop_back();
        return true;
    }
    bool end_array()
    {
        m_open.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        // Syntax errors, and numbers past a double's range (reported as out_of_range).
        throw JsonTextError(e.what());
    }

private:
    struct Open
    {
        json *value;
        std::unordered_map<std::string, std::size_t> keys; // objects only: key -> position
        std::string key;
    };

    bool open(json &&container)
    {
        if (m_open.size() >= std::size_t(kMaxJsonDepth))
            throw JsonTextError("the JSON text nests deeper than " +
                                std::to_string(kMaxJsonDepth) + " levels");
        json *value = put(std::move(container));
        m_open.push_back(Open{value, {}, {}});
        return true;
    }

    // Only the innermost open container grows, so the pointers to the outer ones stay valid.
    json *put(json &&value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open &parent = m_open.back();
        if (parent.value->is_array()) {
            auto &array = parent.value->get_ref<json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        // The ordered map's own insertion searches every earlier key; the index has done that.
        auto &members =
            static_cast<json::object_t::Container &>(parent.value->get_ref<json::object_t &>());
        auto [at, added] = parent.keys.try_emplace(parent.key, members.size());
        if (!added) {
            members[at->second].second = std::move(value);
            return &members[at->second].second;
        }
        members.emplace_back(std::move(parent.key), std::move(value));
        return &members.back().second;
    }

    json &m_root;
    std::vector<Open> m_open;
};

} // namespace

nlohmann::ordered_json parseBoundedJson(const QByteArray &text)
{
    json root;
    OrderedBuilder builder(root);
    if (!json::sax_parse(text.constBegin(), text.constEnd(), &builder))
        throw JsonTextError("the JSON text could not be read");
    return root;
}

} // namespace palomet::extension
