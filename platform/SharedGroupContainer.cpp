/*
 * Fixes the container's path at construction and makes the settings suite inside it on first
 * request.
 */
#include "SharedGroupContainer.h"

#include "StorageLocations.h"

#include <QDir>

namespace palomet {

XdgSharedGroupContainer::XdgSharedGroupContainer(QString dataHome)
{
    if (dataHome.isEmpty())
        dataHome = StorageLocations::dataHome();
    m_directory = QDir::cleanPath(dataHome + QLatin1Char('/') + QLatin1String(groupIdentifier));
}

Preferences *XdgSharedGroupContainer::suite()
{
    // Made once and kept: the pointer stays valid while this container lives.
    if (!m_suite) {
        m_suite = std::make_unique<Preferences>(m_directory + QLatin1Char('/') +
                                                QLatin1String(suiteFileName));
    }
    return m_suite.get();
}

} // namespace palomet
