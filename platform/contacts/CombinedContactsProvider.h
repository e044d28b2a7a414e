#pragma once

#include "ContactsProvider.h"

#include <memory>
#include <vector>

namespace palomet {

// Several address books read as one, in order of precedence: a query answers the first part's
// contacts before the second's, so that a name look-up, which takes the first match, prefers the
// earlier part's name for a number that several parts know. A contact that several parts hold
// identically is answered once. Access is granted when one part grants it. Changes of any part
// are announced.
class CombinedContactsProvider final : public ContactsProvider
{
    Q_OBJECT
public:
    explicit CombinedContactsProvider(std::vector<std::shared_ptr<ContactsProvider>> parts,
                                      QObject *parent = nullptr);

    AuthorizationStatus authorizationStatus() const override;
    QCoro::Task<bool> requestAccess() override;
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override;
    QList<Contact> allContacts() const override;

    const std::vector<std::shared_ptr<ContactsProvider>> &parts() const { return m_parts; }

private:
    std::vector<std::shared_ptr<ContactsProvider>> m_parts;
};

} // namespace palomet
