#include "Playground.h"

#include "FakeService.h"

#include "PMLiveClient.h"
#include "SharedGroupContainer.h"
#include "services/AppLog.h"

#include <QTimer>

namespace palomet {

namespace {

Endpoints endpointsOf(const fakes::FakeService &service)
{
    Endpoints endpoints;
    endpoints.instantMessagingBaseURL = service.serviceBaseUrl().toString();
    endpoints.instantMessagingBaseURLGoogle = service.googleBaseUrl().toString();
    endpoints.messagesBaseURL = service.messagesWebBaseUrl().toString();
    endpoints.pairingHelpBaseURL =
        QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();
    return endpoints;
}

} // namespace

Playground::Playground(QObject *parent)
    : QObject(parent), m_service(std::make_unique<fakes::FakeService>())
{
    m_service->phone().data().seedSample();
    m_endpoints = endpointsOf(*m_service);
}

Playground::~Playground()
{
    // The window and its model go before the service they talk to.
    m_app.reset();
}

bool Playground::load()
{
    PMAppEnvironment environment;
    environment.clock = Clock::system();
    environment.storageDirectory = m_dir.filePath(QStringLiteral("data/Quorlin"));
    environment.defaults =
        std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("config/Palomet.ini")));
    environment.sharedGroup =
        std::make_shared<XdgSharedGroupContainer>(m_dir.filePath(QStringLiteral("data")));
    environment.clientFactory = std::make_shared<PMLiveClientFactory>(m_endpoints);
    m_app = std::make_unique<PalometApp>(std::move(environment));
    if (!m_app->load())
        return false;
    QObject::connect(m_app->model(), &PMAppModel::pairingQRCodeURLChanged, this,
                     &Playground::scanWhenShown);
    return true;
}

void Playground::scanWhenShown()
{
    const QString link = m_app->model()->pairingQRCodeURLText();
    if (link.isEmpty())
        return;
    QTimer::singleShot(scanDelayMs, this, [this, link]() {
        // Only the link still on screen is scanned.
        if (m_app->model()->pairingQRCodeURLText() != link || m_service->phone().isPaired())
            return;
        try {
            m_service->phone().scanQrCode(link);
        } catch (const std::exception &error) {
            logError(LogCategory::app, QStringLiteral("Playground phone could not scan: ") +
                                           QString::fromUtf8(error.what()));
        }
    });
}

} // namespace palomet
