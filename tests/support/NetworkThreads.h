#pragma once

// Qt's network threads in this process, as the kernel lists them. Every QNetworkAccessManager
// runs its HTTP exchanges on a thread of its own, named "QNetworkAccessManager thread" (the kernel
// keeps the first 15 bytes).

#include "WaitLimits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

namespace palomet::test {

// The kernel's ids of the network threads listed now.
inline QStringList networkThreadIds()
{
    QStringList ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess"))
            ids.append(task);
    }
    return ids;
}

// Those of `ids` still listed once the others have gone. A thread that was told to end (and
// joined) is listed until it has unwound; one left running stays listed, and then the wait runs
// out. Runs no events, so it also serves where the application object delivers none any more.
inline QStringList networkThreadsLeftOf(const QStringList &ids)
{
    const auto listed = [&ids] {
        QStringList left;
        for (const QString &id : networkThreadIds()) {
            if (ids.contains(id))
                left.append(id);
        }
        return left;
    };
    QElapsedTimer timer;
    timer.start();
    QStringList left = listed();
    while (!left.isEmpty() && timer.elapsed() < eventWaitLimitMs) {
        QThread::msleep(2);
        left = listed();
    }
    return left;
}

} // namespace palomet::test
