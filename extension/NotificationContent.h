#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace palomet::extension {

// A request the program cannot take: not JSON, not an object, or a member of the wrong type.
class RequestFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The content of a notification: what the host shows. userInfo is any JSON object (key order
// and 64-bit integers kept).
struct NotificationContent
{
    QString title;
    QString subtitle;
    QString body;
    QString threadIdentifier;
    QString categoryIdentifier;
    QString sound;
    nlohmann::ordered_json userInfo = nlohmann::ordered_json::object();

    bool operator==(const NotificationContent &) const = default;

    // One line of compact JSON: {"title", "subtitle", "body", "threadIdentifier",
    // "categoryIdentifier", "sound", "userInfo"}.
    QByteArray toJson() const;
};

// One remote notification handed to the extension.
struct NotificationRequest
{
    QString identifier;
    NotificationContent content;

    // Reads {"identifier": string (required), "title", "subtitle", "body", "threadIdentifier":
    // strings (absent: empty), "userInfo": object (absent: empty)}; other members are ignored.
    // Throws RequestFormatError naming the member at fault.
    static NotificationRequest fromJson(const QByteArray &json);
};

} // namespace palomet::extension
