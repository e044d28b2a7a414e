#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace palomet {

// The desktop's own file chooser, through the XDG desktop portal (org.freedesktop.portal
// .FileChooser on the session bus): GNOME's, KDE's or whichever the desktop's portal backend
// shows, with the desktop's places, recent files and bookmarks. Lives on the event-loop thread.
class PortalFileChooser
{
public:
    // A filter as the user picks it: a label and glob patterns ("*.png").
    struct Filter
    {
        QString label;
        QStringList patterns;
    };
    struct Request
    {
        QString title;
        QList<Filter> filters; // the first is chosen at first
        // The folder the chooser starts in; empty: the portal's own choice.
        QString folder;
        // The window the chooser belongs to, as the portal names it ("x11:1a00007"); empty for
        // none.
        QString parentWindow;
    };
    enum class Outcome { chosen, cancelled, unavailable };
    struct Result
    {
        Outcome outcome = Outcome::unavailable;
        QUrl file;
    };

    static constexpr int versionTimeoutMs = 3000;

    explicit PortalFileChooser(QDBusConnection bus = QDBusConnection::sessionBus());

    // Whether a portal with a file chooser answers on the bus (asked once per chooser).
    QCoro::Task<bool> isAvailable();
    // Shows the chooser for one file and waits for the user. A portal that is missing or fails
    // gives `unavailable`, so that the caller shows a chooser of its own.
    QCoro::Task<Result> openFile(Request request);

    // "x11:" and the window id in hexadecimal, as the portal takes an X11 parent.
    static QString x11ParentWindow(quint64 windowId);

private:
    QDBusConnection m_bus;
    int m_available = -1; // unknown, 0 or 1
};

} // namespace palomet
