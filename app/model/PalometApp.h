#pragma once

#include "PMAppEnvironment.h"
#include "PMAppModel.h"

#include "ApplicationService.h"
#include "UpdateController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QGuiApplication;
class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace palomet {

class ActionTickets;
class TrayEntry;

// The application's entry: it makes the one model of the process, the update controller and
// the main window, runs the start-up task when the window first shows, and hands changes of
// the application's active state to the model. main() and the playground each make one.
//
// It also keeps the application alive without its window (PalometAppBackground.cpp): with a
// paired session, closing the window hides it and the session goes on in the background, with
// a tray entry where the desktop shows one; the desktop's requests (org.freedesktop.Application,
// the tray, notification clicks) bring the same window back.
class PalometApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("main() makes the application")
    Q_PROPERTY(QString version READ version CONSTANT)
    // Quit was asked for: windows close for good now.
    Q_PROPERTY(bool quitting READ isQuitting NOTIFY quittingChanged)

public:
    static constexpr const char *desktopFileName = "com.corvane.Palomet";
    // Preference keys of the application itself (not the model's).
    static constexpr const char *keepRunningKey = "palomet_keep_running_when_closed";
    static constexpr const char *backgroundNoticeShownKey = "palomet_background_notice_shown";

    // How a launch starts: with its window, or in the background (a start at login, a start by
    // the bus for an action) with none until something asks for it.
    enum class StartMode { withWindow, inBackground };

    // Names, version, style, icon theme and window icon of the application object; call once
    // right after making it.
    static void configure(QGuiApplication &application);

    explicit PalometApp(PMAppEnvironment environment,
                        std::unique_ptr<UpdateController> updater =
                            std::make_unique<PackageManagerUpdateController>(),
                        QObject *parent = nullptr);
    ~PalometApp() override;

    // Loads the main window (made and shown at once, or made when first asked for in the
    // background mode) and starts the start-up task; false (with the reason logged) when the
    // window cannot be loaded.
    bool load(StartMode mode = StartMode::withWindow);

    // The application's bus interface: its window-showing requests and its actions
    // ("open-conversation", "reply") are answered from now on; other parts add theirs through
    // applicationService()->setActionHandler(). Null without a session bus.
    void setApplicationService(std::unique_ptr<ApplicationService> service);
    ApplicationService *applicationService() const { return m_service.get(); }

    PMAppModel *model() const { return m_model.get(); }
    QQuickWindow *window() const;
    QQmlApplicationEngine *engine() const { return m_engine.get(); }
    QString version() const;

    // What the "Check for Updates..." item shows: {"title": ..., "text": ...}.
    Q_INVOKABLE QVariantMap checkForUpdates();

    // --- the window and the background (PalometAppBackground.cpp) ---------------------------

    // "Keep running when the window is closed" (on unless the user switched it off).
    bool keepsRunningWhenClosed() const;
    // The window's close (title-bar button, Alt+F4, Ctrl+W): true when it went into the
    // background (the close is then refused), false when the application quits instead.
    Q_INVOKABLE bool closeToBackground();
    // Shows the window as it was left (made first in the background mode), unminimised, raised
    // and activated with the desktop's token.
    Q_INVOKABLE void showWindow(const QString &activationToken = {});
    // The tray's click: hides the window when it is shown and has the focus, else shows it.
    Q_INVOKABLE void toggleWindow();
    // File > Quit, the tray's Quit: ends the process (the cache is written on the way out).
    // Work that holds the QuitGate (a recording being written out, a feedback post) ends first,
    // for at most quitWaitLimit; any other quit of the application waits for it the same way.
    // A quit that a window called off after it had begun is taken up again by the next one.
    Q_INVOKABLE void quit();
    static constexpr Clock::Duration quitWaitLimit = std::chrono::seconds(6);
    bool isQuitting() const { return m_quitting; }
    // No window of the application is shown: closed into the background, or not shown yet.
    bool isInBackground() const;
    TrayEntry *tray() const { return m_tray.get(); }

    // The start-up task: links the model to notification responses, runs the model's start,
    // then, with the conversation list showing, the registration for pushes (which asks for
    // notification permission first) and the contacts question when it was never asked.
    QCoro::Task<void> startupTask();

protected:
    // Sees the application's quit, from wherever it comes (QCoreApplication::quit(), the
    // desktop's end of the session): it ends Palomet, the window's close is no longer refused.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The start-up task has run to its end.
    void startupFinished();
    // The model's start has returned: the stored session's connect attempt is over.
    void modelStarted();
    void quittingChanged();
    // The window went into the background, or came back from it.
    void backgroundChanged(bool inBackground);

private:
    static QCoro::Task<void> runStartupTask(QPointer<PalometApp> app);
    // Starts loading QML files (paths under the Palomet modules) in the background.
    void preload(const QStringList &files);
    // Makes the main window from its component; false when that failed.
    // Made hidden, the window is shown by the caller (which may first give it the desktop's
    // activation token: the window manager reads it as it maps the window).
    bool makeWindow(bool visible = true);

    // PalometAppBackground.cpp
    void setUpBackground();
    void hideToBackground();
    void setWindowsHidden(bool hidden);
    void markQuitting();
    // True while a quit has to wait for the QuitGate; the quit comes again once it may end.
    bool waitsBeforeQuitting();
    void endWaitBeforeQuitting();
    void registerActions();
    // An action of the push connector ("open-conversation", "reply", "push-received"), taken
    // only with the connector's ticket for the call (see ActionTickets).
    static QCoro::Task<ApplicationService::ActionAnswer>
    runAction(QPointer<PalometApp> self, QString action, ApplicationService::ActionCall call);
    // What the actions do once taken.
    void openConversation(const QString &conversationID, const QString &activationToken);
    void replyWhenStarted(const QString &conversationID, const QString &text);
    void refreshForPush();
    static QCoro::Task<void> sendReply(QPointer<PalometApp> app, QString conversationID,
                                       QString text);
    QCoro::Task<void> tellOnceOfTheBackground();
    // Nobody sees the pairing screen of a session that ended in the background: a notification
    // says so, and its click shows the window.
    QCoro::Task<void> tellOfTheSignOut();
    // A start in the background that found no paired phone: once the bus has handed over the
    // calls it started Palomet for, it ends unless one of them asked for something.
    void endUnlessAskedFor();
    bool hasNothingToDoInBackground() const;

    PMAppEnvironment m_environment;
    std::unique_ptr<UpdateController> m_updater;
    std::unique_ptr<PMAppModel> m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_windowComponent;
    std::vector<std::unique_ptr<QQmlComponent>> m_preloads;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<ApplicationService> m_service;
    // The push connector's proofs for the actions it asks for (shared container).
    std::shared_ptr<ActionTickets> m_tickets;
    std::unique_ptr<TrayEntry> m_tray;
    StartMode m_startMode = StartMode::withWindow;
    bool m_modelStarted = false;
    int m_repliesUnderWay = 0;
    // Actions of the bus received and not yet done (their ticket is being checked).
    int m_actionsUnderWay = 0;
    bool m_quitting = false;
    // The quit waits for the QuitGate, or has waited and goes through now.
    bool m_quitWaiting = false;
    bool m_quitMayEnd = false;
    Clock::TimerId m_quitWaitTimer = 0;
};

} // namespace palomet
