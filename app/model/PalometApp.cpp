#include "PalometApp.h"

#include "QuitGate.h"
#include "TrayEntry.h"

#include "services/AppLog.h"
#include "services/GuiActiveStateProvider.h"
#include "services/PMAPNSRegistration.h"

#include "WindowActivation.h"
#include "WindowBackground.h"
#include "WindowFit.h"
#include "async/EventLoop.h"
#include "async/Spawn.h"

#include <palomet/Version.h>

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>

namespace palomet {

namespace {
// Where the screens' QML modules sit among the resources.
const QLatin1String qmlRoot("qrc:/qt/qml/Palomet");
} // namespace

void PalometApp::configure(QGuiApplication &application)
{
    application.setApplicationName(QStringLiteral("Palomet"));
    application.setApplicationDisplayName(QStringLiteral("Palomet"));
    application.setOrganizationName(QStringLiteral("Corvane"));
    application.setOrganizationDomain(QStringLiteral("corvane.com"));
    application.setApplicationVersion(QString::fromUtf8(buildinfo::shortVersion.data(),
                                                        qsizetype(buildinfo::shortVersion.size())));
    QGuiApplication::setDesktopFileName(QLatin1String(desktopFileName));
    QGuiApplication::setWindowIcon(
        QIcon(QStringLiteral(":/palomet/icons/com.corvane.Palomet.svg")));
    // Fusion follows the desktop's palette, light or dark, on every desktop.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
}

PalometApp::PalometApp(PMAppEnvironment environment, std::unique_ptr<UpdateController> updater,
                       QObject *parent)
    : QObject(parent), m_environment(std::move(environment)), m_updater(std::move(updater))
{
    QuitGate::instance().clearQuitting();
    if (qGuiApp && std::dynamic_pointer_cast<FixedActiveStateProvider>(m_environment.activeState))
        m_environment.activeState = std::make_shared<GuiActiveStateProvider>();
    m_updater->start();
    m_model = std::make_unique<PMAppModel>(m_environment);
    // The registration's permission question is the notification delegate's (on Linux: whether
    // a notification server answers).
    if (auto registration =
            std::dynamic_pointer_cast<PMAPNSRegistration>(m_environment.remoteNotifications)) {
        QPointer<PMNotificationDelegate> delegate(m_model->notificationDelegate());
        registration->setPermissionRequest([delegate]() -> QCoro::Task<bool> {
            if (!delegate)
                co_return false;
            QCoro::Task<bool> asking = delegate->requestAuthorizationIfNeeded();
            co_return co_await std::move(asking);
        });
    }
    m_environment.remoteNotifications->link(m_model->pushConfigurationLink());
    // A click on a notification brings the main window forward while its conversation opens.
    QObject::connect(m_model->notificationDelegate(), &PMNotificationDelegate::activationRequested,
                     this, [this](const QString &token) { showWindow(token); });
    // However the process ends its event loop (File > Quit, the tray, a closed window), what
    // waits to be written is written first.
    if (QCoreApplication::instance()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                         [this]() { m_model->flushBeforeExit(); });
    }
    QPointer<PMAppModel> model(m_model.get());
    QObject::connect(m_environment.activeState.get(), &ActiveStateProvider::phaseChanged,
                     m_model.get(), [model](ScenePhase phase) {
                         if (model)
                             detach(model->handleScenePhase(phase), "scene phase");
                     });
}

PalometApp::~PalometApp()
{
    // The tray and the window go before the engine that made them and the model they show.
    m_tray.reset();
    delete m_window.data();
    m_windowComponent.reset();
    m_preloads.clear();
    m_engine.reset();
    // The model's end wakes its tasks (its event stream ends, its sleeps are cancelled), and a
    // woken task runs from the event loop, which turns no more once main() has left it: they run
    // here, each finding its owner gone, instead of being lost with their state. The bus
    // interface goes first, so that no call reaches the application meanwhile.
    m_service.reset();
    m_model.reset();
    drainEventLoopPosts();
}

QString PalometApp::version() const
{
    return QCoreApplication::applicationVersion();
}

bool PalometApp::load(StartMode mode)
{
    m_startMode = mode;
    // The cached list is read and decoded on the cache's disk thread while QML loads.
    m_model->prefetchCachedState();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine sets itself up on its first load: Qt.quit() and Qt.exit() reach the
    // application, Qt's own texts are translated, file selectors pick style variants (the file
    // chooser's). The window is made below by a component of ours, so that first load is this
    // empty one.
    m_engine->loadData("import QtQml\nQtObject {}");
    m_windowComponent = std::make_unique<QQmlComponent>(
        m_engine.get(), QUrl(QStringLiteral("%1/Shell/Main.qml").arg(qmlRoot)));
    if (m_windowComponent->isError()) {
        logError(LogCategory::app, QStringLiteral("The main window could not be loaded: ") +
                                       m_windowComponent->errorString());
        return false;
    }
    setUpBackground();
    if (mode == StartMode::withWindow) {
        // The screens load by their files when first shown. The screen a stored session opens
        // on loads meanwhile on the QML loader thread, while this thread makes the window.
        if (m_model->store().exists()) {
            preload({QStringLiteral("Conversations/MessagesRootView.qml"),
                     QStringLiteral("Conversations/ConversationDetailView.qml")});
        }
        if (!makeWindow())
            return false;
    } else {
        // Nothing shows until something asks for the window; the session works meanwhile.
        setWindowsHidden(true);
    }
    // The start-up task runs as the window's content is shown: from the event loop, right
    // after the window was made visible. Its cached list is then often ready for the first
    // frame, which shows it instead of the loading view.
    QPointer<PalometApp> alive(this);
    startSoon([alive]() { return runStartupTask(alive); }, "start-up");
    return true;
}

bool PalometApp::makeWindow(bool visible)
{
    QObject *created = m_windowComponent->beginCreate(m_engine->rootContext());
    if (created) {
        m_windowComponent->setInitialProperties(
            created, {
                         {QStringLiteral("appModel"), QVariant::fromValue(m_model.get())},
                         {QStringLiteral("application"), QVariant::fromValue(this)},
                         {QStringLiteral("visible"), visible},
                     });
        // Made for a usual screen, the window is fitted to a small one before it shows (as
        // its creation completes), so that its edges and controls are on the screen.
        fitWindowToScreen(qobject_cast<QWindow *>(created));
        m_windowComponent->completeCreate();
    }
    m_window = qobject_cast<QQuickWindow *>(created);
    if (!m_window) {
        delete created;
        logError(LogCategory::app, QStringLiteral("The main window could not be made: ") +
                                       m_windowComponent->errorString());
        return false;
    }
    paintBackgroundBeforeFirstFrame(m_window, QGuiApplication::palette().color(QPalette::Window));
    // A hidden window gives back its scene graph and graphics memory; the items, with every
    // screen's state (the open conversation, its scroll position, the drafts), stay.
    m_window->setPersistentSceneGraph(false);
    m_window->setPersistentGraphics(false);
    return true;
}

QQuickWindow *PalometApp::window() const
{
    return m_window.data();
}

void PalometApp::preload(const QStringList &files)
{
    for (const QString &file : files) {
        m_preloads.push_back(std::make_unique<QQmlComponent>(
            m_engine.get(), QUrl(QStringLiteral("%1/%2").arg(qmlRoot, file)),
            QQmlComponent::Asynchronous));
    }
}

QVariantMap PalometApp::checkForUpdates()
{
    const UpdateCheckResult result = m_updater->checkForUpdates();
    return {{QStringLiteral("title"), result.title}, {QStringLiteral("text"), result.text}};
}

QCoro::Task<void> PalometApp::runStartupTask(QPointer<PalometApp> app)
{
    if (app)
        co_await app->startupTask();
}

QCoro::Task<void> PalometApp::startupTask()
{
    QPointer<PalometApp> alive(this);
    co_await m_model->start(false);
    // (The application's end drops the model first, and its end wakes the start.)
    if (!alive || !m_model)
        co_return;
    // Clicks and replies on notifications reach the model from now on: a reply needs the
    // restored session. Those that came during the start waited for it.
    m_model->notificationDelegate()->setAppModel(m_model.get(), m_model.get());
    if (auto provider =
            std::dynamic_pointer_cast<GuiActiveStateProvider>(m_environment.activeState))
        provider->startupConnectEnded();
    m_modelStarted = true;
    Q_EMIT modelStarted();
    if (hasNothingToDoInBackground())
        endUnlessAskedFor();
    if (m_model->screen() == PMAppModel::Screen::Ready) {
        co_await m_environment.remoteNotifications->requestAuthorizationAndRegister();
        if (!alive)
            co_return;
        if (m_environment.contacts->authorizationStatus() ==
            ContactsProvider::AuthorizationStatus::notDetermined) {
            // The answer changes nothing here; a refusal only means no contact names.
            std::exception_ptr ignored;
            try {
                co_await m_environment.contacts->requestAccess();
            } catch (...) {
                ignored = std::current_exception();
            }
            if (!alive)
                co_return;
        }
    }
    Q_EMIT startupFinished();
}

} // namespace palomet
