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
    const quint64 generation = ++m_generation;
    QPointer<ContactsProvider> provider = m_provider;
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
    // The provider's queries are safe from any thread and block on the address book.
    ContactsProvider *raw = provider.data();
    watcher->setFuture(
        QtConcurrent::run([raw, query] { return contactSuggestions(query, raw->allContacts()); }));
}

} // namespace palomet::ui
