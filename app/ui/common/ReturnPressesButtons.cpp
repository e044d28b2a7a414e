#include "ReturnPressesButtons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace palomet::ui {

void ReturnPressesButtons::install(QCoreApplication *application)
{
    if (!application || application->findChild<ReturnPressesButtons *>(
                            QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new ReturnPressesButtons(application));
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Buttons, switches and check boxes of every style derive from this one template.
    auto *item = qobject_cast<QQuickItem *>(watched);
    if (!item || !item->inherits("QQuickAbstractButton") || !item->isEnabled() ||
        !item->isVisible() || !item->hasActiveFocus())
        return false;
    // The button's own Space handling: a press, then on release its click.
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(item, &space);
    return true;
}

} // namespace palomet::ui
