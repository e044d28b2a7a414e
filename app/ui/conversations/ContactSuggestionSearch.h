#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace palomet {
class ContactsProvider;
}

namespace palomet::ui {

// The new-conversation composer's contact suggestions: asks for address-book access once per
// appearance and searches off the event-loop thread by name and by digits (contactSuggestions).
// Only the newest search publishes: an older one that ends later would show suggestions for a
// text the field no longer holds.
class ContactSuggestionSearch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A ContactsProvider; without one there is no access and no suggestion.
    Q_PROPERTY(QObject *provider READ provider WRITE setProvider NOTIFY providerChanged)
    Q_PROPERTY(bool authorized READ authorized NOTIFY authorizedChanged)
    // [{name, phone}], at most 10.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    explicit ContactSuggestionSearch(QObject *parent = nullptr);

    QObject *provider() const;
    void setProvider(QObject *provider);
    bool authorized() const { return m_authorized; }
    QVariantList suggestions() const { return m_suggestions; }

    // Reads the access status; asks the user when nobody was asked yet.
    Q_INVOKABLE void checkAccess();
    // For a changed field: searches the trimmed text, or clears the suggestions when it is empty
    // or there is no access.
    Q_INVOKABLE void update(const QString &text);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void providerChanged();
    void authorizedChanged();
    void suggestionsChanged();
    // A search ended and its suggestions are published (for tests).
    void searchFinished();

private:
    void setAuthorized(bool value);
    void setSuggestions(QVariantList suggestions);

    QPointer<ContactsProvider> m_provider;
    bool m_authorized = false;
    QVariantList m_suggestions;
    quint64 m_generation = 0;
};

} // namespace palomet::ui
