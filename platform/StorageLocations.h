#pragma once

#include <QString>

namespace palomet {

// Where Palomet keeps its files for the current user. Nothing here creates anything: each file's
// writer creates its directory (0700) when it first writes.
namespace StorageLocations {

// The user's XDG data directory ($XDG_DATA_HOME, else ~/.local/share).
QString dataHome();
// The user's XDG configuration directory ($XDG_CONFIG_HOME, else ~/.config).
QString configHome();

// Credentials, the send queue and the cache tree: the data directory + "Quorlin".
QString storageDirectory();
// The application's standard preferences (an INI file under the configuration directory).
QString preferencesFile();

} // namespace StorageLocations

} // namespace palomet
