#pragma once

#include <qcoro/qcorotask.h>

namespace palomet {

// The user's address book, for the names of phone numbers.
class ContactsProvider
{
public:
    // Whether Palomet may read the address book; notDetermined until the user was asked.
    enum class AuthorizationStatus { notDetermined, denied, authorized };

    virtual ~ContactsProvider() = default;

    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks the user (where the system asks) and returns whether access is granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
};

// No address book: access is denied and nothing is ever asked.
class NoContactsProvider final : public ContactsProvider
{
public:
    AuthorizationStatus authorizationStatus() const override { return AuthorizationStatus::denied; }
    QCoro::Task<bool> requestAccess() override { co_return false; }
};

} // namespace palomet
