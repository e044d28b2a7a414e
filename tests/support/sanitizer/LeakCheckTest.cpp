// The leak check of a sanitized program, as the test command runs it: blocks a library keeps in
// its data stay reachable after another library has unloaded it, a block an unloaded library lost
// is reported under its name (so a suppression can name it), and a block the program itself loses
// fails the program whatever the suppressions of the system's libraries, also where one of those
// libraries called the code that lost it, and with either of the sanitizer's unwinders; but for
// a listing of a program's tests. Where it cannot tell the program's blocks from the system's,
// these cases show it as the README says: in the programs that show Qt Quick's images, and behind
// a block that a suppression names.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    int exitCode = -1;
    QString report;
};

// `wrapper`: the test command's wrapper to run the probe in (its arguments follow).
ProbeRun run(const QString &wrapper, const QStringList &arguments, const QString &suppressions,
             const QString &asanOptions = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:abort_on_error=0") + asanOptions);
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("exitcode=23:print_suppressions=0:suppressions=") +
                           suppressions);
    process.setProcessEnvironment(environment);
    process.start(wrapper, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// `listing`: as the test command's discovery lists a program's tests.
ProbeRun probe(const char *mode, const QString &suppressions, bool listing = false)
{
    QStringList arguments = {QStringLiteral(PALOMET_LEAK_PROBE),
                             QStringLiteral(PALOMET_LEAK_PROBE_LOADER),
                             QStringLiteral(PALOMET_LEAK_PROBE_LIBRARY), QString::fromLatin1(mode)};
    if (listing)
        arguments.append(QStringLiteral("--gtest_list_tests"));
    return run(QStringLiteral(PALOMET_SCRATCH_HOME), arguments, suppressions);
}

const QString detected = QStringLiteral("LeakSanitizer: detected memory leaks");

const struct Unwinder
{
    const char *what;
    const char *options;
} unwinders[] = {
    {"the fast unwinder (the default)", ""},
    {"the unwinder that follows every frame", ":fast_unwind_on_malloc=0"},
};

// The project's suppressions with the lines of `extra` after them, as palomet_add_test gives them
// to a program; written into `folder`.
QString projectSuppressionsWith(const QTemporaryDir &folder, const QString &extra)
{
    const QString path = folder.filePath(QStringLiteral("combined.supp"));
    QFile project(QStringLiteral(PALOMET_LSAN_SUPPRESSIONS));
    QFile added(extra);
    QFile combined(path);
    if (!project.open(QIODevice::ReadOnly) || !added.open(QIODevice::ReadOnly) ||
        !combined.open(QIODevice::WriteOnly))
        return {};
    combined.write(project.readAll() + '\n' + added.readAll());
    return path;
}

TEST(LeakCheckTest, UnloadedLibrariesAreHeldToTheirOwnBlocksAndTheProgramToItsOwn)
{
    QTemporaryDir folder;
    const QString naming = folder.filePath(QStringLiteral("naming.supp"));
    {
        QFile file(naming);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("leak:libpalomet_leak_probe_library.so\n");
    }
    // As the browser library's line names a library that calls the program's code.
    const QString namingCaller = folder.filePath(QStringLiteral("naming-caller.supp"));
    {
        QFile file(namingCaller);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("leak:libpalomet_leak_probe_loader.so\n");
    }
    const QString project = QStringLiteral(PALOMET_LSAN_SUPPRESSIONS);

    struct Case
    {
        const char *what;
        const char *mode;
        QString suppressions;
        int exitCode;
        const char *reportNames;
        bool listing = false;
    };
    const Case cases[] = {
        {"a block the unloaded library keeps in its data", "holds", project, 0, nullptr},
        {"a block the unloaded library lost", "loses", project, 23, "loseABlock"},
        {"the same, with a suppression that names the library", "loses", naming, 0, nullptr},
        {"the program's own block", "own", project, 23, "loseOwnBlock"},
        {"the program's block lost where a library called it", "called", project, 23,
         "loseOwnBlockWhenCalled"},
        {"the same, with a suppression that names the calling library", "called", namingCaller, 0,
         nullptr},
        // A listing runs no test: a failed one would stop the whole run.
        {"the same, at the end of a listing", "own", project, 0, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun probeRun = probe(c.mode, c.suppressions, c.listing);
        EXPECT_EQ(probeRun.exitCode, c.exitCode) << probeRun.report.toStdString();
        EXPECT_EQ(probeRun.report.contains(detected), c.exitCode != 0)
            << probeRun.report.toStdString();
        EXPECT_FALSE(probeRun.report.contains(QStringLiteral("unknown module")))
            << probeRun.report.toStdString();
        if (c.reportNames) {
            EXPECT_TRUE(probeRun.report.contains(QLatin1String(c.reportNames)))
                << probeRun.report.toStdString();
        }
    }
}

// Qt's event loop runs inside GLib's on Linux, and Qt D-Bus calls an exported object's slots: with
// the unwinder that follows every frame, nearly every block the program allocates has those
// libraries' frames below it. The project's suppressions must still leave the program's own
// blocks to it.
TEST(LeakCheckTest, TheProgramsBlocksLostWhereASystemLibraryCalledItFailTheRun)
{
    const QString project = QStringLiteral(PALOMET_LSAN_SUPPRESSIONS);
    struct Case
    {
        const char *what;
        const char *mode;
        const char *wrapper;
        const char *reportNames;
    };
    const Case cases[] = {
        {"a slot that a call over the bus reached", "bus-slot", PALOMET_PRIVATE_BUS,
         "loseABlockInABusSlot"},
        {"a timer's callback", "timer", PALOMET_SCRATCH_HOME, "loseABlockInATimer"},
        {"a call queued to the event loop", "queued", PALOMET_SCRATCH_HOME,
         "loseABlockInAQueuedCall"},
    };
    for (const Unwinder &unwinder : unwinders) {
        SCOPED_TRACE(unwinder.what);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const ProbeRun probeRun =
                run(QString::fromLocal8Bit(c.wrapper),
                    {QStringLiteral(PALOMET_LEAK_PROBE_CALLBACKS), QString::fromLatin1(c.mode)},
                    project, QString::fromLatin1(unwinder.options));
            EXPECT_EQ(probeRun.exitCode, 23) << probeRun.report.toStdString();
            EXPECT_TRUE(probeRun.report.contains(detected)) << probeRun.report.toStdString();
            EXPECT_TRUE(probeRun.report.contains(QLatin1String(c.reportNames)))
                << probeRun.report.toStdString();
        }
    }
}

// A texture is lost with its picture and pixmap; under the fast unwinder its stack shows Qt's
// frames alone, the texture's constructor among them, whoever made it. The programs that show
// Qt Quick's Image items (which its software scene graph loses at the end) add a line for that
// constructor, and there the program's own lost texture is not counted either.
TEST(LeakCheckTest, ALostTextureFailsTheRunButWhereTheImageItemsLineIsAdded)
{
    QTemporaryDir folder;
    const QString project = QStringLiteral(PALOMET_LSAN_SUPPRESSIONS);
    const QString withImageItems =
        projectSuppressionsWith(folder, QStringLiteral(PALOMET_IMAGE_ITEMS_SUPPRESSIONS));
    ASSERT_FALSE(withImageItems.isEmpty());
    struct Case
    {
        const char *what;
        const char *mode;
        QString suppressions;
        int exitCode;
    };
    const Case cases[] = {
        {"a texture made from the program's own picture and lost", "own-texture", project, 23},
        {"a window that showed an Image item", "image-item", project, 23},
        {"the same, with the image items' line", "image-item", withImageItems, 0},
        {"the program's lost texture, with the image items' line", "own-texture", withImageItems,
         0},
    };
    for (const Unwinder &unwinder : unwinders) {
        SCOPED_TRACE(unwinder.what);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const ProbeRun probeRun = run(QStringLiteral(PALOMET_SCRATCH_HOME),
                                          {QStringLiteral(PALOMET_LEAK_PROBE_TEXTURES),
                                           QString::fromLatin1(c.mode), folder.path()},
                                          c.suppressions, QString::fromLatin1(unwinder.options));
            EXPECT_EQ(probeRun.exitCode, c.exitCode) << probeRun.report.toStdString();
            EXPECT_EQ(probeRun.report.contains(detected), c.exitCode != 0)
                << probeRun.report.toStdString();
            if (c.exitCode != 0) {
                EXPECT_TRUE(probeRun.report.contains(QLatin1String("QSGTexture::QSGTexture()")))
                    << probeRun.report.toStdString();
            }
        }
    }
}

// A suppressed block counts as reachable, and so does every block it points to: a block of the
// program's own that only a block GLib made points to (a callback's data in a lost closure) is not
// counted. Held by a lost block of the program's own, the same block fails the run.
TEST(LeakCheckTest, WhatOnlyASuppressedBlockPointsToIsNotCounted)
{
    const QString project = QStringLiteral(PALOMET_LSAN_SUPPRESSIONS);
    struct Case
    {
        const char *what;
        const char *mode;
        int exitCode;
    };
    const Case cases[] = {
        {"the program's block in a closure GLib made, both lost", "glib", 0},
        {"the same block in a block of the program's own, both lost", "own", 23},
    };
    for (const Unwinder &unwinder : unwinders) {
        SCOPED_TRACE(unwinder.what);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const ProbeRun probeRun =
                run(QStringLiteral(PALOMET_SCRATCH_HOME),
                    {QStringLiteral(PALOMET_LEAK_PROBE_HELD), QString::fromLatin1(c.mode)}, project,
                    QString::fromLatin1(unwinder.options));
            EXPECT_EQ(probeRun.exitCode, c.exitCode) << probeRun.report.toStdString();
            EXPECT_EQ(probeRun.report.contains(detected), c.exitCode != 0)
                << probeRun.report.toStdString();
            if (c.exitCode != 0) {
                EXPECT_TRUE(probeRun.report.contains(QLatin1String("makeCallbackData")))
                    << probeRun.report.toStdString();
            }
        }
    }
}

} // namespace
