/*
 * Converts between JSON text and the notification types. fromJson is strict about the input and
 * reports its faults as RequestFormatError; toJson writes each field, empty or not. The category
 * and the sound are not read from a request, so they keep their defaults until other code sets
 * them.
 */
#include "NotificationContent.h"

#include "BoundedJson.h"

namespace palomet::extension {

namespace {
using json = nlohmann::ordered_json;

QString stringMember(const json &root, const char *key, bool required)
{
    // Only an absent key may be left out: a null value is present, is not a string and is refused,
    // even for an optional member.
    auto it = root.find(key);
    if (it == root.end()) {
        if (required)
            throw RequestFormatError(std::string("the request needs \"") + key + "\" as a string");
        return {};
    }
    if (!it->is_string())
        throw RequestFormatError(std::string("\"") + key + "\" must be a string, not " +
                                 it->type_name());
    return QString::fromStdString(it->get<std::string>());
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}
} // namespace

QByteArray NotificationContent::toJson() const
{
    json out = json::object();
    out["title"] = utf8(title);
    out["subtitle"] = utf8(subtitle);
    out["body"] = utf8(body);
    out["threadIdentifier"] = utf8(threadIdentifier);
    out["categoryIdentifier"] = utf8(categoryIdentifier);
    out["sound"] = utf8(sound);
    out["userInfo"] = userInfo;
    // An indent of -1 keeps the output on one line, since line breaks inside strings are escaped.
    // Invalid UTF-8 is replaced instead of making dump throw.
    return QByteArray::fromStdString(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

NotificationRequest NotificationRequest::fromJson(const QByteArray &text)
{
    json root;
    try {
        root = parseBoundedJson(text);
    } catch (const JsonTextError &e) {
        // Rewraps the parser's error so that bad syntax and bad members reach the caller as one
        // type.
        throw RequestFormatError(std::string("the request is not valid JSON: ") + e.what());
    }
    if (!root.is_object())
        throw RequestFormatError(std::string("the request must be a JSON object, not ") +
                                 root.type_name());
    NotificationRequest request;
    request.identifier = stringMember(root, "identifier", true);
    request.content.title = stringMember(root, "title", false);
    request.content.subtitle = stringMember(root, "subtitle", false);
    request.content.body = stringMember(root, "body", false);
    request.content.threadIdentifier = stringMember(root, "threadIdentifier", false);
    // The object is carried over whole, with nothing inside it checked; without the key, the
    // default stays.
    if (auto it = root.find("userInfo"); it != root.end()) {
        if (!it->is_object())
            throw RequestFormatError(std::string("\"userInfo\" must be an object, not ") +
                                     it->type_name());
        request.content.userInfo = *it;
    }
    return request;
}

} // namespace palomet::extension
