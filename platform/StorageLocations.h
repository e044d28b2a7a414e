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

// Short-lived files of this user that nobody else may read (photo copies and voice recordings
// on their way out): "Palomet" in the runtime directory ($XDG_RUNTIME_DIR, which goes with the
// session), else "Temporary" in the storage directory. Never the shared temporary directory.
QString privateTemporaryDirectory();

// The user's runtime directory ($XDG_RUNTIME_DIR: 0700, goes with the session), else the storage
// directory.
QString runtimeDirectory();

} // namespace StorageLocations

} // namespace palomet
