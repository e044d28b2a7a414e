#include "ContactSuggestionSearch.h"

#include "ContactSuggestions.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotask.h>

namespace palomet::ui {

ContactSuggestionSearch::ContactSuggestionSearch(QObject *parent) : QObject(parent) {}

QObject *ContactSuggestionSearch::provider() const
{
    return m_provider.data();
}

void ContactSuggestionSearch::setProvider(QObject *provider)
{
    auto *contacts = qobject_cast<ContactsProvider *>(provider);
    if (contacts == m_provider)
        return;
    m_provider = contacts;
    Q_EMIT providerChanged();
}

void ContactSuggestionSearch::setAuthorized(bool value)
{
    if (value == m_authorized)
        return;
    m_authorized = value;
    Q_EMIT authorizedChanged();
}

void ContactSuggestionSearch::setSuggestions(QVariantList suggestions)
{
    if (suggestions == m_suggestions)
        return;
    m_suggestions = std::move(suggestions);
    Q_EMIT suggestionsChanged();
}

void ContactSuggestionSearch::checkAccess()
{
    if (!m_provider) {
        setAuthorized(false);
        return;
    }
    switch (m_provider->authorizationStatus()) {
    case ContactsProvider::AuthorizationStatus::authorized:
        setAuthorized(true);
        return;
    case ContactsProvider::AuthorizationStatus::denied:
        return;
    case ContactsProvider::AuthorizationStatus::notDetermined:
        break;
    }
    [](QPointer<ContactSuggestionSearch> self,
       QPointer<ContactsProvider> provider) -> QCoro::Task<> {
        const bool granted = provider ? co_await provider->requestAccess() : false;
        if (self)
            self->setAuthorized(granted);
    }(this, m_provider);
}

void ContactSuggestionSearch::clear()
{
    ++m_generation;
    setSuggestions({});
}

void ContactSuggestionSearch::update(const QString &text)
{
    const QString query = text.trimmed();
    if (query.isEmpty() || !m_authorized || !m_provider) {
        clear();
        return;
    }
    // The search shares the provider until it has ended: the session (and its provider) may end
    // while the search still walks the address book on its thread.
    std::shared_ptr<ContactsProvider> provider = m_provider->weak_from_this().lock();
    if (!provider) {
        qWarning("Contact suggestions need a shared contacts provider");
        clear();
        return;
    }
    const quint64 generation = ++m_generation;
    auto *watcher = new QFutureWatcher<QList<ContactSuggestion>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        QVariantList list;
        for (const ContactSuggestion &s : watcher->result())
            list.append(
                QVariantMap{{QStringLiteral("name"), s.name}, {QStringLiteral("phone"), s.phone}});
        setSuggestions(std::move(list));
        Q_EMIT searchFinished();
    });
    // The provider's queries are safe from any thread and block on the address book. Its share is
    // handed back to the provider's own thread, so that a provider whose last owner this search
    // was is destroyed there and not on the pool's thread.
    watcher->setFuture(QtConcurrent::run([provider = std::move(provider), query]() mutable {
        QList<ContactSuggestion> found = contactSuggestions(query, provider->allContacts());
        ContactsProvider *target = provider.get();
        QMetaObject::invokeMethod(
            target, [share = std::move(provider)] {}, Qt::QueuedConnection);
        return found;
    }));
}

} // namespace palomet::ui
