#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace palomet {

// How a request to open a file ended.
enum class OpenOutcome {
    opened,   // handed to the default application for its type
    revealed, // shown in the file manager instead (a file the desktop would run)
    failed,   // the desktop refused both
};

// Hands local files to the desktop: opens them with the user's default application, or shows
// them in the file manager. Files the desktop would run or install instead of showing (programs,
// scripts, launchers such as ".desktop" entries, installers and packages) are never opened: they
// are shown in the file manager, where running one takes the user's own decision. Lives on the
// event-loop thread.
class Opener
{
public:
    virtual ~Opener() = default;

    // Opens `path`, or reveals it when it is launchable (isLaunchableFile).
    QCoro::Task<OpenOutcome> openFile(QString path);
    // Shows the file in the file manager (selected, or at least its folder); false when nothing
    // could show it.
    virtual QCoro::Task<bool> reveal(QString path) = 0;

    // Whether the desktop would run or install the file rather than show it, judged by its name
    // and, when it exists, by its content (a launcher under the name of a picture counts).
    static bool isLaunchableFile(const QString &path);
    // Whether a MIME type (by name or alias) is or inherits one of the launchable kinds.
    static bool isLaunchableMimeType(const QString &mimeType);

protected:
    // Hands the file to the default application; false when the desktop refused. Only
    // openFile() calls it, after the launch check.
    virtual QCoro::Task<bool> launch(QString path) = 0;
};

// Opens nothing: every request fails. For programs and tests without a desktop.
class NoOpener final : public Opener
{
public:
    QCoro::Task<bool> reveal(QString path) override;

protected:
    QCoro::Task<bool> launch(QString path) override;
};

} // namespace palomet
