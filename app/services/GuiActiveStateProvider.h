#pragma once

#include "ActiveStateProvider.h"

namespace palomet {

// The desktop's view of the application: QGuiApplication's application state (a focused window
// is active, a visible one inactive, hidden or suspended is the background). The first
// activation of a launch (the new window taking the focus) is the initial value, not a change.
class GuiActiveStateProvider final : public ActiveStateProvider
{
    Q_OBJECT
public:
    explicit GuiActiveStateProvider(QObject *parent = nullptr);
    // As the application's state were `initial` now (tests start from a state of their own).
    explicit GuiActiveStateProvider(Qt::ApplicationState initial, QObject *parent = nullptr);
    ScenePhase phase() const override { return m_phase; }

    static ScenePhase phaseOf(Qt::ApplicationState state);

private:
    ScenePhase m_phase;
    bool m_activatedBefore;
};

} // namespace palomet
