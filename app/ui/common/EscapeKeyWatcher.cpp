#include "EscapeKeyWatcher.h"

#include <QKeyEvent>

namespace palomet::ui {

EscapeKeyWatcher::EscapeKeyWatcher(QObject *parent) : QObject(parent) {}

EscapeKeyWatcher::~EscapeKeyWatcher()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void EscapeKeyWatcher::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT windowChanged();
}

void EscapeKeyWatcher::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

bool EscapeKeyWatcher::eventFilter(QObject *, QEvent *event)
{
    // Only the window is watched; it is not asked who it is, since it may be half destroyed
    // (a plain QWindow by then) when its last events pass.
    if (!m_enabled || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    Q_EMIT pressed();
    return true;
}

} // namespace palomet::ui
