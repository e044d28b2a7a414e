// What the conversation screens use of the model beyond its published state and operations.
#include "PMAppModel.h"

namespace palomet {

Preferences *PMAppModel::preferences() const
{
    return m_environment.defaults.get();
}

ContactsProvider *PMAppModel::contactsProvider() const
{
    return m_environment.contacts.get();
}

void PMAppModel::showErrorMessage(const QString &text)
{
    setErrorMessage(text);
}

} // namespace palomet
