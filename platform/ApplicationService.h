#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace palomet {

class ApplicationInterface;

// The running application as the desktop reaches it: the owner of the application's session-bus
// name, serving org.freedesktop.Application at the name's object path. Activate and Open ask for
// the window; ActivateAction runs the handler registered under the action's name, so that each
// part of the application adds the actions it answers. Lives on the event-loop thread; calls are
// delivered through the event loop, so nothing is lost between registering on the bus and the
// first turn of the loop.
class ApplicationService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *interfaceName = "org.freedesktop.Application";

    // One ActivateAction call: its parameters, the platform data and the unique bus name of the
    // caller.
    struct ActionCall
    {
        QVariantList parameters;
        QVariantMap platformData;
        QString sender;
    };
    // How an action answers its caller: done, or an error (parameters the action does not take;
    // a call it refuses, such as one without proof of where it comes from).
    enum class ActionAnswer { done, wrongParameters, refused };
    // The answer reaches the caller when the task has returned it; the bus call waits meanwhile.
    using ActionHandler = std::function<QCoro::Task<ActionAnswer>(ActionCall call)>;

    enum class Registration {
        owned, // the name is this process's
        taken, // another process owns it (or is being started for it)
        noBus, // no session bus answers
    };

    ApplicationService(QDBusConnection bus, QString busName, QObject *parent = nullptr);
    ~ApplicationService() override;

    const QString &busName() const { return m_busName; }
    QDBusConnection bus() const { return m_bus; }

    // Serves the interface, then asks for the name (never queued behind another owner). Taken:
    // nothing stays registered.
    Registration registerOnBus();
    bool ownsName() const { return m_ownsName; }
    // Gives the name up while the interface stays: calls the bus routed here before still get
    // their answers, and the next call for the name starts (or finds) another owner. Returns at
    // once; the bus has released the name before it passes on anything sent after this.
    void releaseName();

    // ActivateAction(`action`, ...) runs `handler` from now on (replacing one of the same name).
    void setActionHandler(const QString &action, ActionHandler handler);
    bool hasActionHandler(const QString &action) const { return m_actions.contains(action); }

    // The token that lets the window take the focus: xdg-activation's where the desktop gave one,
    // else the X11 startup id; empty without either, or when the one given is longer than any
    // desktop makes (it goes into the environment and to the display server).
    static QString activationToken(const QVariantMap &platformData);
    static constexpr qsizetype longestActivationToken = 256;
    // The platform data that hands a launch's tokens (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID,
    // read before the display connection consumes them) to the running application.
    static QVariantMap platformDataOf(const QString &activationToken, const QString &startupId);

Q_SIGNALS:
    // Activate, Open and the window-showing actions: show the window with this token.
    void activationRequested(const QString &activationToken);

private:
    friend class ApplicationInterface;
    // What the interface's methods do; an empty error name means success.
    void activate(const QVariantMap &platformData);
    void open(const QStringList &uris, const QVariantMap &platformData);
    // Runs the action's handler and answers `request` over `connection` once it has answered.
    QCoro::Task<> activateAction(QString action, ActionCall call, QDBusMessage request,
                                 QDBusConnection connection);

    QDBusConnection m_bus;
    QString m_busName;
    std::unique_ptr<ApplicationInterface> m_interface;
    QHash<QString, ActionHandler> m_actions;
    bool m_registered = false;
    bool m_ownsName = false;
};

} // namespace palomet
