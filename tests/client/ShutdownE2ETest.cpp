// A client dropped while its event loop runs (right before the application quits) or after
// exec() has returned leaves no network thread behind: each HTTP session is freed with the
// client, not left to a deleteLater that never runs once the loop is over.

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    int exitCode = -1;
    QString output;

    int figure(const QString &label) const
    {
        const QRegularExpression line(QRegularExpression::escape(label) +
                                      QStringLiteral(": (\\d+)"));
        const auto match = line.match(output);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
};

ProbeRun runProbe(const QString &mode)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(PALOMET_SHUTDOWN_PROBE), {mode});
    ProbeRun run;
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
    }
    run.output = QString::fromUtf8(probe.readAll());
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    return run;
}

TEST(ShutdownTest, NoNetworkThreadOutlivesAClientDroppedBeforeOrAfterExecReturns)
{
    for (const char *mode : {"in-loop", "after-exec"}) {
        SCOPED_TRACE(mode);
        const ProbeRun run = runProbe(QString::fromLatin1(mode));
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        // The client did use threads of its own.
        EXPECT_GE(run.figure(QStringLiteral("network threads in use")), 1)
            << run.output.toStdString();
        // Right after the drop a session may still be held by an exchange under way, which the
        // stopped loop will never finish; it goes, aborted, with the application object.
        EXPECT_EQ(run.figure(QStringLiteral("network threads at exit")), 0)
            << run.output.toStdString();
    }
}

} // namespace
