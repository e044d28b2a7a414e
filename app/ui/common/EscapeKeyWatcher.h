#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// Escape for a sheet whose content keeps keys for itself: a web page takes Escape (its own
// handlers, or the browser's shortcut handling) before a popup's Escape shortcut sees it, and a
// sheet with a page in focus could not be left from the keyboard. While enabled, this watches
// the window's key presses before any item gets them and reports Escape without modifiers
// (which it then keeps from the items).
class EscapeKeyWatcher : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit EscapeKeyWatcher(QObject *parent = nullptr);
    ~EscapeKeyWatcher() override;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

Q_SIGNALS:
    void windowChanged();
    void enabledChanged();
    void pressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    bool m_enabled = true;
};

} // namespace palomet::ui
