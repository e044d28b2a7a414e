// Contact names: the cache of address-book names keyed by phone number, its copy for the
// notification extension, the look-up on a miss and the resolution of every participant; and
// the display names that every screen, the typing line and the notifications use.
#include "PMAppModel.h"

#include "PhoneNumberKey.h"
#include "async/Spawn.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

// Answers a request for a name at once from m_contactNameCache and fills gaps afterwards. A miss
// in cachedContactName returns nothing but can queue a look-up, whose result arrives through
// setContactName; refreshContactNameCache instead resolves a snapshot of the whole conversation
// list. Both routes update the cache first, then the shared copy, then announce a change, so
// titles built after that hit the cache. An empty string stored under a key means the number was
// looked up without finding a name. setUpContactNames has to run first, because a miss uses the
// worker it creates.
void PMAppModel::setUpContactNames()
{
    // Created before the title provider is installed: a title asked for may miss the cache and
    // need the worker.
    m_contactNames = std::make_unique<ContactNameWorker>(m_environment.contacts);
    m_conversations->setTitleProvider([this](const conversations::Conversation &conversation) {
        return conversationTitle(conversation);
    });
    // An address book edited while the application runs names its numbers anew.
    QObject::connect(m_environment.contacts.get(), &ContactsProvider::contactsChanged, this,
                     [this]() { refreshContactNameCache(); });
}

bool PMAppModel::contactsAuthorized() const
{
    return m_environment.contacts->authorizationStatus() ==
           ContactsProvider::AuthorizationStatus::authorized;
}

// Never waits for the address book. The cache is keyed by the normalized number, so spellings that
// normalize alike share one entry, while the worker also gets the number as it was written.
std::optional<QString> PMAppModel::cachedContactName(const QString &number)
{
    const QString key = normalizedPhoneNumber(number);
    if (key.isEmpty())
        return std::nullopt;
    if (const auto found = m_contactNameCache.constFind(key); found != m_contactNameCache.cend()) {
        // A finished look-up that found nothing. Returning here keeps repeated title requests from
        // queuing the same look-up again.
        if (found->isEmpty())
            return std::nullopt;
        return *found;
    }
    switch (m_environment.contacts->authorizationStatus()) {
    case ContactsProvider::AuthorizationStatus::authorized: {
        QPointer<PMAppModel> model(this);
        m_contactNames->lookUp(key, number,
                               [model](const QString &key, std::optional<QString> name) {
                                   if (model)
                                       model->setContactName(std::move(name), key);
                               });
        break;
    }
    case ContactsProvider::AuthorizationStatus::notDetermined:
        // Names are looked up at the next miss or refresh once the user has answered.
        m_contactNames->requestAccess();
        break;
    // Nothing is cached here, so if access is granted later, the next request for this number
    // starts a look-up.
    case ContactsProvider::AuthorizationStatus::denied:
        break;
    }
    return std::nullopt;
}

// Example: no name for a key not yet cached stores an empty string and stops. No name for a key
// that held "Ann" goes on, so that "Ann" also leaves the shared copy and the titles.
void PMAppModel::setContactName(std::optional<QString> name, const QString &key)
{
    if (key.isEmpty())
        return;
    const bool found = name && !name->isEmpty();
    // Read before the insert overwrites it. A missing key and a negative entry both give an empty
    // string here.
    const QString previous = m_contactNameCache.value(key);
    m_contactNameCache.insert(key, name.value_or(QString()));
    // A negative entry changes neither the shared copy (it holds names only) nor any text on
    // screen; only a name is written and redrawn.
    if (!found && previous.isEmpty())
        return;
    writeSharedContactNames();
    announceContactNames();
}

void PMAppModel::refreshContactNameCache()
{
    // Drops the negative entries even without authorization, so those numbers can be looked up
    // again; names already found stay.
    m_contactNameCache.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
    if (!contactsAuthorized())
        return;
    // The list is copied because conversations may change while the detached task waits.
    detach(resolveAllContactNames(QPointer<PMAppModel>(this), conversations().toVector()),
           "contact names");
}

QCoro::Task<void> PMAppModel::resolveAllContactNames(QPointer<PMAppModel> model,
                                                     ConversationList snapshot)
{
    if (!model)
        co_return;
    const QHash<QString, QString> resolved =
        co_await model->m_contactNames->resolveContactNames(std::move(snapshot));
    // The model may have been destroyed during the wait, so it is checked before the cache is
    // touched.
    if (!model)
        co_return;
    bool changed = false;
    // Merges instead of replacing: keys absent from the result keep their present entry, including
    // names that single look-ups added meanwhile.
    for (auto it = resolved.cbegin(); it != resolved.cend(); ++it) {
        auto stored = model->m_contactNameCache.find(it.key());
        if (stored == model->m_contactNameCache.end()) {
            model->m_contactNameCache.insert(it.key(), it.value());
            changed = true;
        } else if (*stored != it.value()) {
            *stored = it.value();
            changed = true;
        }
    }
    // Written even when nothing changed, which brings the shared copy level with the cache; only
    // the redraw depends on a change.
    model->writeSharedContactNames();
    if (changed)
        model->announceContactNames();
}

void PMAppModel::writeSharedContactNames()
{
    Preferences *suite = m_environment.sharedGroup ? m_environment.sharedGroup->suite() : nullptr;
    if (!suite)
        return;
    // Built from scratch and stored as one value, so a name that has since become empty drops out
    // of the copy.
    QVariantMap names;
    for (auto it = m_contactNameCache.cbegin(); it != m_contactNameCache.cend(); ++it) {
        if (!it.value().isEmpty())
            names.insert(it.key(), it.value());
    }
    suite->setValue(QLatin1String(SharedSuiteKeys::contactNameCache), names);
}

void PMAppModel::announceContactNames()
{
    // Titles are rebuilt before the signal, so its receivers already read the new ones.
    m_conversations->refreshTitles();
    Q_EMIT contactNamesChanged();
}

// --- display names ---------------------------------------------------------------------------

DisplayNames PMAppModel::displayNames()
{
    // The lambda holds a plain this, so the result must not outlive the model. Formatting a name
    // through it can queue a look-up or ask for contacts access.
    return DisplayNames([this](const QString &number) { return cachedContactName(number); });
}

std::optional<QString>
PMAppModel::participantDisplayName(const conversations::Participant &participant)
{
    return displayNames().participantDisplayName(participant);
}

QString PMAppModel::conversationTitle(const conversations::Conversation &conversation)
{
    return displayNames().conversationTitle(conversation);
}

QString PMAppModel::notificationTitle(const conversations::Message &message,
                                      const conversations::Conversation *conversation)
{
    return displayNames().notificationTitle(message, conversation);
}

std::optional<QString>
PMAppModel::notificationConversationTitle(const conversations::Conversation *conversation)
{
    return displayNames().notificationConversationTitle(conversation);
}

std::optional<QString> PMAppModel::typingParticipantName(const QString &number,
                                                         const QString &conversationID)
{
    return displayNames().typingParticipantName(number, m_conversations->find(conversationID));
}

} // namespace palomet
