#pragma once

#include "PortalFileChooser.h"

#include <functional>

class QPlatformFileDialogHelper;
class QWindow;

namespace palomet {

// The file dialog of the desktop's Qt platform theme (the GTK theme's, a desktop
// integration's), for desktops that have one but no portal. Lives on the event-loop thread.
class ThemeFileDialog
{
public:
    using Done = std::function<void(PortalFileChooser::Result)>;

    ThemeFileDialog();
    ~ThemeFileDialog();
    ThemeFileDialog(const ThemeFileDialog &) = delete;
    ThemeFileDialog &operator=(const ThemeFileDialog &) = delete;

    // Whether the platform theme offers a file dialog of its own.
    static bool isAvailable();

    // Shows the dialog for one file over `parent`; `done` gets the file, a cancel, or
    // `unavailable` when the theme would not show it. One dialog at a time: a second open while
    // one shows is refused as unavailable.
    void openFile(const PortalFileChooser::Request &request, QWindow *parent, Done done);

private:
    void finish(PortalFileChooser::Result result);

    QPlatformFileDialogHelper *m_helper = nullptr;
    Done m_done;
};

} // namespace palomet
