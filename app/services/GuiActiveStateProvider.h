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

    static ScenePhase phaseOf(Qt::ApplicationState state);

private:
    ScenePhase m_phase;
    bool m_activatedBefore;
    bool m_startupConnectUnderWay = true;
};

} // namespace palomet
