#pragma once

#include <QObject>

class QCoreApplication;

namespace palomet::ui {

// Return and Enter press the focused button, as Space does. Qt Quick's buttons answer Space only,
// while someone who tabs to "Get Started", "Try Again" or an alert's "OK" presses Return. Filters
// the key events of every window of the application.
class ReturnPressesButtons : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Once per application; later calls do nothing.
    static void install(QCoreApplication *application);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace palomet::ui
