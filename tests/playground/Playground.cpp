#include "Playground.h"

#include "FakeAccountPages.h"
#include "FakeService.h"
#include "PhoneDatabase.h"
#include "PlaygroundLinks.h"

#include "PMLiveClient.h"

#include "FreedesktopNotificationCenter.h"
#include "InMemoryKeyStore.h"
#include "SharedGroupContainer.h"
#include "UnifiedPushRegistrar.h"
#include "services/AppLog.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMWebPushKeys.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QTimer>

#include <unistd.h>

namespace palomet {

namespace {

QByteArray samplePicture(QSize size, QColor sky)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, QColor(0xf4, 0xcf, 0x9a));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawText(image.rect(), Qt::AlignCenter,
                     QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// "Dana": a long history to read back through (pages load as the top comes into view), photos
// of every shape in both directions and a text of a megabyte.
void seedReadingSample(fakes::PhoneDatabase &data)
{
    auto &dana = data.addConversation(QStringLiteral("400"), QStringLiteral("Dana"),
                                      {QStringLiteral("+15550000400")});
    conversations::Participant me = dana.participants(0);
    for (const auto &p : dana.participants()) {
        if (p.isme())
            me = p;
    }
    const QSize shapes[] = {{900, 1200}, {1000, 1000}, {1200, 900}, {60, 1800}, {1800, 60}};
    std::int64_t time = 1'760'000'000'000'000;
    for (int i = 0; i < 160; ++i) {
        time += 60'000'000;
        conversations::Message m;
        m.set_conversationid("400");
        m.set_timestamp(time);
        const bool mine = i % 3 == 1;
        QString text = QStringLiteral("Message %1 of our long chat").arg(i);
        if (i % 4 == 0)
            text += QStringLiteral(", a longer one that wraps onto a second line in a bubble");
        QList<conversations::MediaContent> media;
        if (i >= 140 && (i - 140) % 2 == 0 && (i - 140) / 2 < 10) {
            const QSize shape = shapes[((i - 140) / 2) % 5];
            const QByteArray bytes = samplePicture(shape, QColor(0x5d, 0x9c, 0xd8));
            conversations::MediaContent picture;
            picture.set_mimetype("image/jpeg");
            picture.set_mediaid("dana-photo-" + std::to_string(i));
            picture.set_medianame("photo-" + std::to_string(i) + ".jpg");
            picture.set_mediadata(bytes.constData(), std::size_t(bytes.size()));
            media.append(picture);
            text.clear();
        }
        if (i == 150) {
            // Emoji too, joined ones among them, for the whole-text view to draw in colour.
            std::string huge;
            for (int n = 0; huge.size() < 1'000'000; ++n)
                huge +=
                    "Sentence " + std::to_string(n) + " of a very long message" +
                    (n % 5 == 4 ? " \u2764\uFE0F\u200D\U0001F525 \U0001F468\u200D\U0001F469\u200D"
                                  "\U0001F467 \U0001F44D\U0001F3FD."
                                : ".") +
                    (n % 12 == 11 ? "\n" : " ");
            text = QString::fromStdString(huge);
        }
        if (i == 159)
            text += QStringLiteral(" \u2764\uFE0F\u200D\U0001F525 \U0001F468\u200D\U0001F469\u200D"
                                   "\U0001F467 \U0001F44D\U0001F3FD");
        if (!mine) {
            conversations::Message in =
                data.addIncomingText(QStringLiteral("400"), text, {}, media);
            if (auto *stored = data.message(QString::fromStdString(in.messageid())))
                stored->set_timestamp(time);
            continue;
        }
        m.mutable_messagestatus()->set_status(conversations::OUTGOING_DELIVERED);
        *m.mutable_senderparticipant() = me;
        m.set_participantid(me.id().participantid());
        if (!text.isEmpty())
            m.add_messageinfo()->mutable_messagecontent()->set_content(text.toStdString());
        for (const auto &item : media)
            *m.add_messageinfo()->mutable_mediacontent() = item;
        data.addMessage(m);
    }
}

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
    seedReadingSample(m_service->phone().data());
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

AppBusNames Playground::busNames()
{
    AppBusNames names;
    names.application = QStringLiteral("com.corvane.PalometPlayground");
    names.pushConnector = QStringLiteral("com.corvane.PalometPlayground.PushConnector");
    return names;
}

bool Playground::load(PalometApp::StartMode mode)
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
    // The desktop's own notification server and push distributors, as the program meets them,
    // under bus names of the playground's own (a real Palomet's are never taken or called), with
    // keys that never reach the user's keyring.
    environment.busNames = busNames();
    environment.notificationCenter = std::make_shared<FreedesktopNotificationCenter>(
        QDBusConnection::sessionBus(), *environment.sharedGroup->directory());
    environment.remoteNotifications = std::make_shared<PMAPNSRegistration>(
        environment.defaults, std::make_shared<PMWebPushKeys>(std::make_shared<InMemoryKeyStore>()),
        std::make_shared<UnifiedPushRegistrar>(QDBusConnection::sessionBus(),
                                               environment.sharedGroup, environment.busNames),
        PushRelayClient(PushRelaySettings{}));
    // "Start Palomet at login" writes into the playground's own folder, not the desktop's.
    environment.autostart = std::make_shared<AutostartEntry>(
        m_dir.filePath(QStringLiteral("config/autostart")),
        environment.busNames.application + QStringLiteral(".desktop"),
        QStringLiteral("palomet-playground --background"));
    m_app = std::make_unique<PalometApp>(std::move(environment));
    if (!m_app->load(mode))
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
