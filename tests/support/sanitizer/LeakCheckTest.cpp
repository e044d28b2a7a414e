// The leak check of a sanitized program, as the test command runs it: blocks a library keeps in
// its data stay reachable after another library has unloaded it, a block an unloaded library lost
// is reported under its name (so a suppression can name it), and a block the program itself loses
// fails the program whatever the suppressions of the system's libraries, also where one of those
// libraries called the code that lost it, and with either of the sanitizer's unwinders; but for
// a listing of a program's tests.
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

TEST(LeakCheckTest, UnloadedLibrariesAreHeldToTheirOwnBlocksAndTheProgramToItsOwn)
{
    QTemporaryDir folder;
    const QString naming = folder.filePath(QStringLiteral("naming.supp"));
    {
        QFile file(naming);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("leak:libpalomet_leak_probe_library.so\n");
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
    const struct
    {
        const char *what;
        const char *options;
    } unwinders[] = {
        {"the fast unwinder (the default)", ""},
        {"the unwinder that follows every frame", ":fast_unwind_on_malloc=0"},
    };
    for (const auto &unwinder : unwinders) {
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

} // namespace
