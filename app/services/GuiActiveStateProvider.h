#pragma once

#include "ActiveStateProvider.h"

namespace palomet {

// The desktop's view of the application: QGuiApplication's application state (a focused window
// is active, a visible one inactive, hidden or suspended is the background). While the launch's
// start-up connect runs, the new window taking the focus is how the launch begins, not a return
// to the application: that first activation is the initial value, not a change. Any activation
// after it is a change, the first one included when the window started without the focus.
class GuiActiveStateProvider final : public ActiveStateProvider
{
    Q_OBJECT
public:
    explicit GuiActiveStateProvider(QObject *parent = nullptr);
    // As the application's state were `initial` now (tests start from a state of their own).
    explicit GuiActiveStateProvider(Qt::ApplicationState initial, QObject *parent = nullptr);
    ScenePhase phase() const override { return m_phase; }

    // The launch's start-up connect is over (connected or not): from now on every activation
    // is reported.
    void startupConnectEnded() { m_startupConnectUnderWay = false; }

    // While the application shows no window (closed into the background, or started without
    // one) it is in the background, whatever Qt reports: Qt only sees the focus go, so a hidden
    // application reads as inactive or even active. Showing a window again after that is a
    // return to the application, never the launch's first activation.
    void setWindowsHidden(bool hidden);
    bool windowsHidden() const { return m_windowsHidden; }

    static ScenePhase phaseOf(Qt::ApplicationState state);

private:
    void update();

    Qt::ApplicationState m_state;
    ScenePhase m_phase;
    bool m_activatedBefore;
    bool m_startupConnectUnderWay = true;
    bool m_windowsHidden = false;
};

} // namespace palomet
