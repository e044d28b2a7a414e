/*
 * Carries one occurrence from the protocol code to the application as a single value. A factory
 * function or the converting constructor wraps one case struct in the variant m_value, and the
 * event is then passed by value to GMEventHandler::handleEvent. The receiver branches on kind() or
 * asks get<Case>() for the payload. The kind is not stored but computed from the variant's index,
 * so the enum and the variant's type list must change together.
 */
#pragma once

#include "authentication.pb.h"
#include "conversations.pb.h"
#include "events.pb.h"
#include "settings.pb.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <variant>

namespace palomet {

// Payload of requestError: an RPC answered with an error response.
struct ErrorInfo
{
    QString action;
    // Stays nullopt when the raiser has no decoded error response to attach, so test it before
    // use.
    std::optional<authentication::ErrorResponse> errorResponse;
};

// Payload of httpError: a request answered with an error status.
struct HTTPErrorInfo
{
    QString action;
    // 0 until the raiser fills it in; no HTTP response has that status.
    int statusCode = 0;
    // nullopt means that no body was kept, which differs from a body that was received and is
    // empty.
    std::optional<QByteArray> body;
};

// Everything the protocol library reports to its user without being asked: one value with one
// of 21 cases. A plain value: copy it, move it between tasks; it is never persisted.
class GMEvent
{
public:
    struct QrCode
    {
        QString url;
    };
    struct GaiaPairingEmoji
    {
        QString emoji;
    };
    struct PairSuccessful
    {
        QString phoneID;
        std::optional<authentication::PairedData> data;
    };
    struct ListenFatalError
    {
        std::exception_ptr error;
    };
    struct ListenTemporaryError
    {
        // Copies of the event share one exception object through this pointer. Rethrow it with
        // std::rethrow_exception, which requires a non-null pointer.
        std::exception_ptr error;
    };
    struct PingFailed
    {
        std::exception_ptr error;
        std::int64_t count = 0;
    };
    struct BrowserActive
    {
        QString sessionID;
    };
    struct Message
    {
        conversations::Message message;
        bool isOld = false;
    };
    struct Conversation
    {
        conversations::Conversation conversation;
    };
    struct Typing
    {
        events::TypingData data;
    };
    struct UserAlert
    {
        events::UserAlertEvent alert;
    };
    struct Settings
    {
        // Lookup before "::" ignores functions and data members, so "settings::" still names the
        // namespace although a member has the same name.
        settings::Settings settings;
    };
    struct AccountChange
    {
        events::AccountChangeOrSomethingEvent event;
        bool isFake = false;
    };
    struct RequestError
    {
        ErrorInfo info;
    };
    struct HttpError
    {
        HTTPErrorInfo info;
    };
    // This case and the ones below have no payload. Each still needs a type of its own, because
    // the variant's index is what tells them apart.
    struct AuthTokenRefreshed
    {
    };
    struct GaiaLoggedOut
    {
    };
    struct ListenRecovered
    {
    };
    struct PhoneNotResponding
    {
    };
    struct PhoneRespondingAgain
    {
    };
    struct NoDataReceived
    {
    };

    // Same order as the alternatives of Value.
    enum class Kind {
        // The enumerators take no explicit values: they must count up from 0 as the variant's
        // index does, so qrCode is 0, message is 7 and noDataReceived is 20. Insert a new case at
        // the same position in both lists.
        qrCode,
        gaiaPairingEmoji,
        pairSuccessful,
        listenFatalError,
        listenTemporaryError,
        pingFailed,
        browserActive,
        message,
        conversation,
        typing,
        userAlert,
        settings,
        accountChange,
        requestError,
        httpError,
        authTokenRefreshed,
        gaiaLoggedOut,
        listenRecovered,
        phoneNotResponding,
        phoneRespondingAgain,
        noDataReceived,
    };

    using Value =
        std::variant<QrCode, GaiaPairingEmoji, PairSuccessful, ListenFatalError,
                     ListenTemporaryError, PingFailed, BrowserActive, Message, Conversation, Typing,
                     UserAlert, Settings, AccountChange, RequestError, HttpError,
                     AuthTokenRefreshed, GaiaLoggedOut, ListenRecovered, PhoneNotResponding,
                     PhoneRespondingAgain, NoDataReceived>;

    // Implicit on purpose of use: the factories below return a bare case struct and rely on this
    // conversion. The constraint keeps the template out of copying; without it, copying a
    // non-const GMEvent would pick this constructor and fail to compile.
    template <typename Case>
    requires std::is_constructible_v<Value, Case &&> GMEvent(Case &&value)
        : m_value(std::forward<Case>(value))
    {}

    static GMEvent qrCode(QString url) { return QrCode{std::move(url)}; }
    static GMEvent gaiaPairingEmoji(QString emoji) { return GaiaPairingEmoji{std::move(emoji)}; }
    static GMEvent pairSuccessful(QString phoneID,
                                  std::optional<authentication::PairedData> data = std::nullopt)
    {
        return PairSuccessful{std::move(phoneID), std::move(data)};
    }
    static GMEvent listenFatalError(std::exception_ptr error) { return ListenFatalError{error}; }
    static GMEvent listenTemporaryError(std::exception_ptr error)
    {
        return ListenTemporaryError{error};
    }
    static GMEvent pingFailed(std::exception_ptr error, std::int64_t count)
    {
        return PingFailed{error, count};
    }
    static GMEvent browserActive(QString sessionID) { return BrowserActive{std::move(sessionID)}; }
    static GMEvent message(conversations::Message message, bool isOld)
    {
        return Message{std::move(message), isOld};
    }
    static GMEvent conversation(conversations::Conversation conversation)
    {
        return Conversation{std::move(conversation)};
    }
    static GMEvent typing(events::TypingData data) { return Typing{std::move(data)}; }
    static GMEvent userAlert(events::UserAlertEvent alert) { return UserAlert{std::move(alert)}; }
    static GMEvent settings(settings::Settings settings) { return Settings{std::move(settings)}; }
    static GMEvent accountChange(events::AccountChangeOrSomethingEvent event, bool isFake)
    {
        return AccountChange{std::move(event), isFake};
    }
    static GMEvent requestError(ErrorInfo info) { return RequestError{std::move(info)}; }
    static GMEvent httpError(HTTPErrorInfo info) { return HttpError{std::move(info)}; }
    static GMEvent authTokenRefreshed() { return AuthTokenRefreshed{}; }
    static GMEvent gaiaLoggedOut() { return GaiaLoggedOut{}; }
    static GMEvent listenRecovered() { return ListenRecovered{}; }
    static GMEvent phoneNotResponding() { return PhoneNotResponding{}; }
    static GMEvent phoneRespondingAgain() { return PhoneRespondingAgain{}; }
    static GMEvent noDataReceived() { return NoDataReceived{}; }

    // An event holding PingFailed has index 5 and so gives Kind::pingFailed. The cast is right
    // only while both lists keep the same order.
    Kind kind() const noexcept { return static_cast<Kind>(m_value.index()); }
    // The case name ("qrCode", "message", ...): safe for logs, it carries no payload.
    const char *name() const noexcept;

    const Value &value() const noexcept { return m_value; }
    // Lets a receiver move a payload out instead of copying it. The case stays the same after such
    // a move; only its content is spent.
    Value &value() noexcept { return m_value; }

    // The payload when this event is of that case, else null.
    template <typename Case> const Case *get() const noexcept
    {
        // The pointer leads into this event and is valid only until the event is destroyed or
        // assigned. A type that is not among the alternatives of Value is a compile error, not a
        // null result.
        return std::get_if<Case>(&m_value);
    }
    template <typename Case> bool is() const noexcept
    {
        return std::holds_alternative<Case>(m_value);
    }

private:
    // GMEvent has no default constructor, so an event starts out with a case chosen by its
    // creator.
    Value m_value;
};

} // namespace palomet
