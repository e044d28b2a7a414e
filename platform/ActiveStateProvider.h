#pragma once

#include <QObject>

namespace palomet {

// Whether the application is in front of the user: active (a window of it has the focus),
// inactive (visible without focus) or in the background (hidden, minimised, suspended).
enum class ScenePhase { background, inactive, active };

// The application's active state, for rules that depend on the user looking (read receipts,
// notifications while active, resuming the connection).
class ActiveStateProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual ScenePhase phase() const = 0;
    bool isActive() const { return phase() == ScenePhase::active; }

Q_SIGNALS:
    // Emitted on every change, never for the initial value.
    void phaseChanged(palomet::ScenePhase phase);
};

// A state that only changes when told to: the default where no desktop is watched, and the fake
// of tests.
class FixedActiveStateProvider final : public ActiveStateProvider
{
    Q_OBJECT
public:
    explicit FixedActiveStateProvider(ScenePhase phase = ScenePhase::active,
                                      QObject *parent = nullptr)
        : ActiveStateProvider(parent), m_phase(phase)
    {}

    ScenePhase phase() const override { return m_phase; }
    void setPhase(ScenePhase phase)
    {
        if (phase == m_phase)
            return;
        m_phase = phase;
        Q_EMIT phaseChanged(phase);
    }

private:
    ScenePhase m_phase;
};

} // namespace palomet
