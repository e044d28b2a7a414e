// The recent-photos grid in a big Pictures folder (50,000 pictures in 250 folders), against the
// first listing of that folder measured in the same run:
// - "x_first_scan": a grid opened again (a new model, as each opening makes one, until it shows
//   its 60 items) / the first listing of the whole tree;
// - "x_check_vs_scan": the background check of an opened grid (one look at each folder's time,
//   nothing changed) / the first listing.

#include "conversations/RecentMediaIndex.h"
#include "conversations/RecentPhotosModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace palomet::ui;

namespace {

const int folderCount = palomet::bench::fullOrQuick(250, 3);
const int perFolder = palomet::bench::fullOrQuick(200, 20);

const QString &pictures()
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("Pictures"));
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        for (int f = 0; f < folderCount; ++f) {
            const QString folder = path + QStringLiteral("/%1").arg(f, 3, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            for (int i = 0; i < perFolder; ++i) {
                QFile file(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
                file.open(QIODevice::WriteOnly);
                file.setFileTime(base.addSecs(qint64(f) * perFolder + i),
                                 QFileDevice::FileModificationTime);
            }
        }
    }
    return path;
}

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_PhotoGridSecondOpening(benchmark::State &state)
{
    const QString root = pictures();
    MediaFolderScan first;
    const double firstScan = secondsOf([&] {
        first = scanMediaFolders(root);
        benchmark::DoNotOptimize(newestMediaFiles(first, 60).size());
    });
    const double check = secondsOf([&] {
        const MediaFolderScan again = scanMediaFolders(root, first);
        benchmark::DoNotOptimize(newestMediaFiles(again, 60).size());
    });

    // The grid's first opening, to the end of its listing.
    RecentMediaIndex *index = RecentMediaIndex::forFolder(root);
    {
        RecentPhotosModel grid;
        grid.setFolder(root);
        grid.refresh();
        while (!index->hasResult() || index->isRefreshing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    double opening = 0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] {
            RecentPhotosModel grid;
            grid.setFolder(root);
            grid.refresh();
            while (grid.status() != RecentPhotosModel::Status::Authorized || grid.count() != 60)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        });
        opening += seconds;
        state.SetIterationTime(seconds);
        // Its background check ends before the next opening.
        while (index->isRefreshing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    opening /= double(state.iterations());
    state.counters["files"] = folderCount * perFolder;
    state.counters["ms_first_scan"] = firstScan * 1e3;
    state.counters["ms_second_opening"] = opening * 1e3;
    state.counters["ms_background_check"] = check * 1e3;
    state.counters["x_first_scan"] = opening / firstScan;
    state.counters["x_check_vs_scan"] = check / firstScan;
}
BENCHMARK(BM_PhotoGridSecondOpening)
    ->Iterations(palomet::bench::iterations(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.*=false\nqt.*=false"));
    palomet::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
