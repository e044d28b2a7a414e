#include "GuiActiveStateProvider.h"

#include <QGuiApplication>

namespace palomet {

GuiActiveStateProvider::GuiActiveStateProvider(QObject *parent)
    : GuiActiveStateProvider(QGuiApplication::applicationState(), parent)
{}

GuiActiveStateProvider::GuiActiveStateProvider(Qt::ApplicationState initial, QObject *parent)
    : ActiveStateProvider(parent), m_state(initial), m_phase(phaseOf(initial)),
      m_activatedBefore(m_phase == ScenePhase::active)
{
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         m_state = state;
                         update();
                     });
}

void GuiActiveStateProvider::setWindowsHidden(bool hidden)
{
    if (hidden == m_windowsHidden)
        return;
    m_windowsHidden = hidden;
    if (hidden)
        m_activatedBefore = true;
    update();
}

void GuiActiveStateProvider::update()
{
    const ScenePhase phase = m_windowsHidden ? ScenePhase::background : phaseOf(m_state);
    if (phase == m_phase)
        return;
    m_phase = phase;
    // The window's first activation during the start-up connect is how the launch begins, not a
    // return to the application: it is the initial value. Later, a window that started without
    // the focus gets it from the user, who may find a session that dropped meanwhile.
    const bool first = phase == ScenePhase::active && !m_activatedBefore;
    if (phase == ScenePhase::active)
        m_activatedBefore = true;
    if (first && m_startupConnectUnderWay)
        return;
    Q_EMIT phaseChanged(phase);
}

ScenePhase GuiActiveStateProvider::phaseOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return ScenePhase::active;
    case Qt::ApplicationInactive:
        return ScenePhase::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        break;
    }
    return ScenePhase::background;
}

} // namespace palomet
