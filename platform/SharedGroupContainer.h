#pragma once

#include "Preferences.h"

#include <QString>

#include <memory>
#include <optional>

namespace palomet {

// The storage the application shares with its notification extension: a private directory of
// the user (0700) and a settings suite in it. The application leaves a copy of the credentials
// and the contact-name cache here; the extension reads them and notes its wake-up identifier.
class SharedGroupContainer
{
public:
    static constexpr const char *groupIdentifier = "group.com.Corvane.PalometMessages";

    virtual ~SharedGroupContainer() = default;

    // The container directory, or nullopt when this system offers none. Creates nothing.
    virtual std::optional<QString> directory() const = 0;
    // The shared settings suite, or null when there is no container. Reading it creates nothing;
    // its first write creates the container.
    virtual Preferences *suite() = 0;
};

// The Linux container: "group.com.Corvane.PalometMessages" under the user's XDG data directory,
// with the suite in "settings.ini" inside it.
class XdgSharedGroupContainer final : public SharedGroupContainer
{
public:
    // `dataHome` defaults to the user's XDG data directory.
    explicit XdgSharedGroupContainer(QString dataHome = QString());

    std::optional<QString> directory() const override { return m_directory; }
    Preferences *suite() override;

    static constexpr const char *suiteFileName = "settings.ini";

private:
    QString m_directory;
    std::unique_ptr<Preferences> m_suite;
};

} // namespace palomet
