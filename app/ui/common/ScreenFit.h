#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace palomet::ui {

// The screens' windows of their own (the settings, the feedback form) fitted to the free area of
// their screen before they show, as the main window is: on a small screen, under a panel or
// under Wayland, each opens wholly on the screen, and its content scrolls.
class ScreenFit : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ScreenFit(QObject *parent = nullptr);

    Q_INVOKABLE void fit(QWindow *window) const;
};

} // namespace palomet::ui
