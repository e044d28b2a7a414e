// Which received files may be opened and which are only shown in the file manager.
#include "Opener.h"

#include "../async/AsyncTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

// Stands in for the desktop: openFile in the base class chooses between launch and reveal, and
// these overrides note the path they were given and answer with the preset result. The path is
// noted even when the answer is a failure.
class Recorder final : public Opener
{
public:
    QStringList launched;
    QStringList revealed;
    bool succeeds = true;
    QCoro::Task<bool> reveal(QString path) override
    {
        revealed.append(path);
        co_return succeeds;
    }

protected:
    QCoro::Task<bool> launch(QString path) override
    {
        launched.append(path);
        co_return succeeds;
    }
};

// Returns the new file's path, or an empty string if it cannot be opened for writing. The default
// permissions leave out the execute bit, because that bit alone makes a file launchable and would
// hide what the name or content decides.
QString write(const QTemporaryDir &dir, const char *name, const QByteArray &content,
              QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    file.close();
    file.setPermissions(permissions);
    return path;
}

// Runs the event loop until the coroutine has finished. If it does not finish, the expectation
// fails and the caller gets the failed outcome, so the test goes on.
OpenOutcome openWith(Opener &opener, const QString &path)
{
    test::Outcome<OpenOutcome> outcome;
    test::start(opener.openFile(path), outcome);
    EXPECT_TRUE(test::runUntil([&] { return outcome.done; }));
    return outcome.value.value_or(OpenOutcome::failed);
}

TEST(OpenerTest, LaunchableKindsAreKnownByNameAndByContent)
{
    QTemporaryDir dir;
    // The literal is split after \x7f because the E of ELF is itself a hex digit and would be read
    // as part of the escape. The explicit length covers the 7 header bytes, and the zeros bring
    // the total to 127.
    const QByteArray elf = QByteArray("\x7f"
                                      "ELF\x02\x01\x01",
                                      7) +
                           QByteArray(120, '\0');
    // Paths made with dir.filePath name files that do not exist, so only the name can decide.
    // Those made with write have real content: "a.bin" is harmless by name, yet "b.bin" holding a
    // program header is launchable.
    const struct
    {
        QString path;
        bool launchable;
    } cases[] = {
        // By name: programs, scripts, launchers, installers and packages.
        {dir.filePath(QStringLiteral("a.desktop")), true},
        {dir.filePath(QStringLiteral("a.sh")), true},
        {dir.filePath(QStringLiteral("a.py")), true},
        {dir.filePath(QStringLiteral("a.exe")), true},
        {dir.filePath(QStringLiteral("a.msi")), true},
        {dir.filePath(QStringLiteral("a.jar")), true},
        {dir.filePath(QStringLiteral("a.AppImage")), true},
        {dir.filePath(QStringLiteral("a.deb")), true},
        {dir.filePath(QStringLiteral("a.flatpakref")), true},
        {dir.filePath(QStringLiteral("a.so")), true},
        // Documents and media open.
        {dir.filePath(QStringLiteral("a.jpg")), false},
        {dir.filePath(QStringLiteral("a.pdf")), false},
        {dir.filePath(QStringLiteral("a.txt")), false},
        {dir.filePath(QStringLiteral("a.mp4")), false},
        {dir.filePath(QStringLiteral("a.bin")), false},
        // By content: a launcher or a program under a harmless name.
        {write(dir, "b.jpg", "[Desktop Entry]\nType=Application\nExec=xterm\n"), true},
        {write(dir, "b.bin", elf), true},
        {write(dir, "b.txt", "#!/bin/sh\nrm -rf ~\n"), true},
        {write(dir, "c.txt", "just words\n"), false},
        {write(dir, "c.png", "\x89PNG\r\n\x1a\n"), false},
        // Marked executable.
        {write(dir, "d.txt", "words\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
         true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Opener::isLaunchableFile(c.path), c.launchable) << c.path.toStdString();
    EXPECT_TRUE(Opener::isLaunchableMimeType(QStringLiteral("application/x-desktop")));
    EXPECT_TRUE(Opener::isLaunchableMimeType(QStringLiteral("text/x-python"))); // inherits
    EXPECT_FALSE(Opener::isLaunchableMimeType(QStringLiteral("image/png")));
    // A type name that is not known counts as not launchable.
    EXPECT_FALSE(Opener::isLaunchableMimeType(QStringLiteral("no/such-type")));
}

TEST(OpenerTest, ALaunchableFileIsRevealedNeverLaunched)
{
    QTemporaryDir dir;
    const QString picture = write(dir, "p.png", "\x89PNG\r\n\x1a\n");
    const QString launcher = write(dir, "x.desktop", "[Desktop Entry]\nExec=xterm\n");

    Recorder opener;
    EXPECT_EQ(openWith(opener, picture), OpenOutcome::opened);
    EXPECT_EQ(openWith(opener, launcher), OpenOutcome::revealed);
    // Comparing the whole lists also shows that neither file took the other route: the launcher
    // was not launched and the picture was not revealed.
    EXPECT_EQ(opener.launched, QStringList{picture});
    EXPECT_EQ(opener.revealed, QStringList{launcher});

    // From here both routes report failure, and a failed reveal must come out as failed, not as
    // revealed.
    opener.succeeds = false;
    EXPECT_EQ(openWith(opener, picture), OpenOutcome::failed);
    EXPECT_EQ(openWith(opener, launcher), OpenOutcome::failed);
    // This opener fails even for the picture, which the recorder opened above.
    NoOpener none;
    EXPECT_EQ(openWith(none, picture), OpenOutcome::failed);
}

} // namespace
} // namespace palomet
