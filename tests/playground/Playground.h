#pragma once

// palomet-playground: the real application against the in-process fake service and simulated
// phone (tests/fakes), seeded with a few conversations. Its files live in a temporary directory
// that goes with it, so every run starts as a first launch and nothing of the user's own
// Palomet is touched. The phone scans the QR code by itself a moment after it appears.

#include "PalometApp.h"

#include "transport/Endpoints.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace palomet::fakes {
class FakeService;
}

namespace palomet {

class Playground : public QObject
{
    Q_OBJECT
public:
    // How long the simulated phone takes to "scan" a QR code once it shows.
    static constexpr int scanDelayMs = 1500;

    // Starts the fake service and seeds its phone; the window is made by load().
    explicit Playground(QObject *parent = nullptr);
    ~Playground() override;

    bool load();

    fakes::FakeService &service() { return *m_service; }
    PalometApp &app() { return *m_app; }
    const Endpoints &endpoints() const { return m_endpoints; }
    QString dataDirectory() const { return m_dir.path(); }

private:
    void scanWhenShown();

    QTemporaryDir m_dir;
    std::unique_ptr<fakes::FakeService> m_service;
    Endpoints m_endpoints;
    std::unique_ptr<PalometApp> m_app;
};

} // namespace palomet
