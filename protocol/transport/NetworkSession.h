#pragma once

#include <memory>

class QNetworkAccessManager;

namespace palomet {

// The QNetworkAccessManagers of the library. Each runs its HTTP exchanges on a network thread of
// its own, which lives as long as the manager, so managers are never left to deleteLater (which
// never runs once the event loop has returned, and would leave the thread handling events while
// the application object is destroyed). Instead:
//  - a manager is deleted, and its thread stopped and joined, the moment its last holder lets
//    go (exchanges under way hold it; the coroutines of the library never run inside a reply's
//    own signals, so no reply is deleted under its own feet);
//  - a manager still held when the application object is destroyed (an exchange that can no
//    longer finish because the event loop has stopped) is freed then, with its exchanges
//    aborted. The library must not be used after that.
class NetworkSession
{
public:
    static std::shared_ptr<QNetworkAccessManager> create();

    // Managers alive now (for tests).
    static int liveCount();
};

} // namespace palomet
