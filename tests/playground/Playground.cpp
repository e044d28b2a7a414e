#include "Playground.h"

#include "FakeAccountPages.h"
#include "FakeService.h"
#include "PlaygroundLinks.h"

#include "PMLiveClient.h"
#include "SharedGroupContainer.h"
#include "services/AppLog.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QTimer>

#include <unistd.h>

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
    : QObject(parent), m_service(std::make_unique<fakes::FakeService>()),
      m_accountPages(std::make_unique<fakes::FakeAccountPages>()),
      m_linkPages(std::make_shared<PlaygroundLinkPages>(Clock::system()))
{
    m_service->phone().data().seedSample();
    m_endpoints = endpointsOf(*m_service);
    // The account pages' cookies are the account the fake service knows.
    for (const auto &[name, value] : m_service->options().accountCookies)
        m_accountPages->setCookieValue(name, value);
    m_accountPages->setAutoAdvance(false);
    // The browser sends the account pages' host names to loopback and takes their certificate.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += (flags.isEmpty() ? "" : " ") + m_accountPages->chromiumFlags();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The browser refuses to run as root inside its sandbox.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The user's "tap" on the phone comes a moment after the emoji shows.
    m_service->phone().setGaiaChoice(fakes::GaiaChoice::Right, true);
    QObject::connect(&m_service->phone(), &fakes::SimulatedPhone::gaiaVerificationShown, this,
                     &Playground::tapWhenShown);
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
    environment.linkMetadataSource = m_linkPages;
    m_app = std::make_unique<PalometApp>(std::move(environment));
    if (!m_app->load())
        return false;
    QObject::connect(m_app->model(), &PMAppModel::pairingQRCodeURLChanged, this,
                     &Playground::scanWhenShown);
    // "Sign in with Google" opens the fake account pages. The window loads the onboarding
    // module only with the pairing screen; importing it here makes its hosts exist now.
    QQmlComponent importer(m_app->engine());
    importer.setData("import QtQml\nimport Palomet.Onboarding\nQtObject {}",
                     QUrl(QStringLiteral("qrc:/playground-imports.qml")));
    const int hostsType = qmlTypeId("Palomet.Onboarding", 1, 0, "GoogleSignInHosts");
    if (QObject *hosts = m_app->engine()->singletonInstance<QObject *>(hostsType)) {
        hosts->setProperty("accountsHost", m_accountPages->accountsHost());
        hosts->setProperty("messagesWebHost", m_accountPages->messagesWebHost());
    }
    return true;
}

void Playground::tapWhenShown(const QString &)
{
    QTimer::singleShot(scanDelayMs, this, [this]() {
        if (m_service->phone().isGaiaVerificationPending())
            m_service->phone().chooseOnPhone(fakes::GaiaChoice::Right);
    });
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
