#pragma once

// palomet-playground: the real application against the in-process fake service and simulated
// phone (tests/fakes), seeded with a few conversations. Its files live in a temporary directory
// that goes with it, so every run starts as a first launch and nothing of the user's own
// Palomet is touched. The phone scans the QR code by itself a moment after it appears. "Sign in
// with Google" opens fake account pages on loopback whose cookies the fake service accepts; the
// phone taps the emoji by itself a moment after it shows. Links to "trailmaps.test" in its
// messages get previews from pages on loopback.

#include "PalometApp.h"

#include "transport/Endpoints.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace palomet::fakes {
class FakeAccountPages;
class FakeService;
} // namespace palomet::fakes

namespace palomet {

class PlaygroundLinkPages;

class Playground : public QObject
{
    Q_OBJECT
public:
    // How long the simulated phone takes to "scan" a QR code, or to tap the emoji, once it shows.
    static constexpr int scanDelayMs = 1500;

    // Starts the fake service and seeds its phone, and the fake account pages; the window is
    // made by load(). Make it before the first web view of the process: the browser is pointed
    // at the account pages when it starts.
    explicit Playground(QObject *parent = nullptr);
    ~Playground() override;

    // The application's session-bus names in the playground: its own, never a real Palomet's.
    static AppBusNames busNames();

    bool load(PalometApp::StartMode mode = PalometApp::StartMode::withWindow);

    fakes::FakeService &service() { return *m_service; }
    fakes::FakeAccountPages &accountPages() { return *m_accountPages; }
    PalometApp &app() { return *m_app; }
    PlaygroundLinkPages &linkPages() { return *m_linkPages; }
    const Endpoints &endpoints() const { return m_endpoints; }
    QString dataDirectory() const { return m_dir.path(); }

private:
    void scanWhenShown();
    void tapWhenShown(const QString &emoji);

    QTemporaryDir m_dir;
    std::unique_ptr<fakes::FakeService> m_service;
    std::unique_ptr<fakes::FakeAccountPages> m_accountPages;
    std::shared_ptr<PlaygroundLinkPages> m_linkPages;
    Endpoints m_endpoints;
    std::unique_ptr<PalometApp> m_app;
};

} // namespace palomet
