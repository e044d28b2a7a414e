// The leak check of a sanitized program, as the test command runs it: blocks a library keeps in
// its data stay reachable after another library has unloaded it, a block an unloaded library lost
// is reported under its name (so a suppression can name it), and a block the program itself loses
// fails the program whatever the suppressions of the system's libraries, but for a listing of a
// program's tests.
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

// `listing`: through the test command's wrapper, as its discovery lists a program's tests.
ProbeRun probe(const char *mode, const QString &suppressions, bool listing = false)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:abort_on_error=0"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("exitcode=23:print_suppressions=0:suppressions=") +
                           suppressions);
    process.setProcessEnvironment(environment);
    QStringList arguments = {QStringLiteral(PALOMET_LEAK_PROBE_LOADER),
                             QStringLiteral(PALOMET_LEAK_PROBE_LIBRARY), QString::fromLatin1(mode)};
    if (listing) {
        arguments.prepend(QStringLiteral(PALOMET_LEAK_PROBE));
        arguments.append(QStringLiteral("--gtest_list_tests"));
        process.start(QStringLiteral(PALOMET_SCRATCH_HOME), arguments);
    } else {
        process.start(QStringLiteral(PALOMET_LEAK_PROBE), arguments);
    }
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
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
    const QString project = QStringLiteral(PALOMET_LSAN_SUPPRESSIONS);
    const QString detected = QStringLiteral("LeakSanitizer: detected memory leaks");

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
        const ProbeRun run = probe(c.mode, c.suppressions, c.listing);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.report.toStdString();
        EXPECT_EQ(run.report.contains(detected), c.exitCode != 0) << run.report.toStdString();
        EXPECT_FALSE(run.report.contains(QStringLiteral("unknown module")))
            << run.report.toStdString();
        if (c.reportNames) {
            EXPECT_TRUE(run.report.contains(QLatin1String(c.reportNames)))
                << run.report.toStdString();
        }
    }
}

} // namespace
