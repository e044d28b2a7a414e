#pragma once

#include "ContactIndex.h"
#include "ContactsProvider.h"

#include <chrono>
#include <memory>
#include <thread>

namespace palomet {

// GNOME's address book: every enabled address book of Evolution Data Server's source registry
// on the session bus (GNOME Contacts keeps its people there, GSConnect the phone's contacts).
//
// libebook is GLib-based; all of it runs on a thread of this provider's own with its own main
// context, never on the application's threads. That thread opens each enabled address book,
// keeps a live view of it (so additions, edits and removals arrive as they happen) and follows
// the registry, so that address books created, enabled, disabled or removed while the
// application runs are opened or closed without a restart. The contacts it receives (names and
// numbers only) form an index that the queries read; a query made before the address books have
// been read once waits for that, up to LoadTimeout. Queries block and are safe from any thread;
// contactsChanged is emitted on the thread the provider lives on.
//
// There is no permission to ask for: the address book is the user's own. Access counts as
// granted unless the registry cannot be reached (no Evolution Data Server on the session bus),
// which is logged once and leaves the provider empty.
class EdsContactsProvider final : public ContactsProvider
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds LoadTimeout{30};

    enum class Availability { starting, available, unavailable };

    explicit EdsContactsProvider(QObject *parent = nullptr);
    ~EdsContactsProvider() override;

    Availability availability() const;
    // Blocks until the registry has answered (or not), up to `timeout`; returns availability().
    Availability waitUntilStarted(std::chrono::milliseconds timeout) const;

    AuthorizationStatus authorizationStatus() const override;
    QCoro::Task<bool> requestAccess() override;
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override;
    QList<Contact> allContacts() const override;

    // The contacts of every open address book (the personal one first, then by name), once the
    // address books have been read. Blocking; any thread.
    std::shared_ptr<const ContactIndex> index() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace palomet
