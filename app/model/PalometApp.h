#pragma once

#include "PMAppEnvironment.h"
#include "PMAppModel.h"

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

// The application's entry: it makes the one model of the process, the update controller and
// the main window, runs the start-up task when the window first shows, and hands changes of
// the application's active state to the model. main() and the playground each make one.
class PalometApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("main() makes the application")
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    static constexpr const char *desktopFileName = "com.corvane.Palomet";

    // Names, version, style, icon theme and window icon of the application object; call once
    // right after making it.
    static void configure(QGuiApplication &application);

    explicit PalometApp(PMAppEnvironment environment,
                        std::unique_ptr<UpdateController> updater =
                            std::make_unique<PackageManagerUpdateController>(),
                        QObject *parent = nullptr);
    ~PalometApp() override;

    // Loads the main window; false (with the reason logged) when it cannot be shown.
    bool load();

    PMAppModel *model() const { return m_model.get(); }
    QQuickWindow *window() const;
    QQmlApplicationEngine *engine() const { return m_engine.get(); }
    QString version() const;

    // What the "Check for Updates..." item shows: {"title": ..., "text": ...}.
    Q_INVOKABLE QVariantMap checkForUpdates();

    // The start-up task: links the model to notification responses, runs the model's start,
    // then, with the conversation list showing, the registration for pushes (which asks for
    // notification permission first) and the contacts question when it was never asked.
    QCoro::Task<void> startupTask();

Q_SIGNALS:
    // The start-up task has run to its end.
    void startupFinished();

private:
    static QCoro::Task<void> runStartupTask(QPointer<PalometApp> app);
    // Starts loading QML files (paths under the Palomet modules) in the background.
    void preload(const QStringList &files);

    PMAppEnvironment m_environment;
    std::unique_ptr<UpdateController> m_updater;
    std::unique_ptr<PMAppModel> m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::vector<std::unique_ptr<QQmlComponent>> m_preloads;
    QPointer<QQuickWindow> m_window;
};

} // namespace palomet
