/*
 * Counts holds on the quit: taking one adds to the gate's count, moving it passes the duty on, and
 * released() goes out when the last is given back.
 */
#include "QuitGate.h"

#include <QMetaMethod>

#include <utility>

namespace palomet {

QuitGate &QuitGate::instance()
{
    static QuitGate gate;
    return gate;
}

QuitGate::Hold::Hold(QuitGate *gate) : m_gate(gate), m_held(true)
{
    ++gate->m_holds;
}

QuitGate::Hold::Hold(Hold &&other) noexcept
    : m_gate(std::move(other.m_gate)), m_held(std::exchange(other.m_held, false))
{}

QuitGate::Hold &QuitGate::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        release();
        m_gate = std::move(other.m_gate);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void QuitGate::Hold::release()
{
    // Cleared before the gate is told, so a repeated release, or the destructor's after it, does
    // not count twice.
    if (!std::exchange(m_held, false))
        return;
    if (m_gate)
        m_gate->releaseOne();
}

QuitGate::Hold QuitGate::hold()
{
    return Hold(this);
}

void QuitGate::releaseOne()
{
    if (m_holds > 0 && --m_holds == 0)
        Q_EMIT released();
}

void QuitGate::requestFinish()
{
    m_quitting = true;
    Q_EMIT finishRequested();
}

bool QuitGate::keepLeftRecording(const QString &path, const QString &conversationID)
{
    // Without a connected receiver the emit would reach nobody and the file would have no keeper.
    if (!isSignalConnected(QMetaMethod::fromSignal(&QuitGate::recordingLeft)))
        return false;
    Q_EMIT recordingLeft(path, conversationID);
    return true;
}

} // namespace palomet
