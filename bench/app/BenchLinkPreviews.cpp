// Resident memory of link previews. N distinct addresses are resolved one after another through
// the previews and the cache store (archives written to a temporary folder), as a long session
// that scrolls through many links would, and every answer is dropped again by its caller. Each
// page brings a large picture (a 1600x1000 photo as a JPEG of ~1 MiB) and a 256x256 icon, as
// news sites do. Counters:
// - "resident_MB": growth of the resident set once all N are resolved (after returning freed
//   memory to the system, so that what is counted is what is held);
// - "baseline_MB": the same for N addresses whose pages bring no picture (titles and addresses
//   only), measured in the same run;
// - "x_baseline": resident_MB / baseline_MB;
// - "memory_MB": what the previews and the store say they keep in memory.
// The goal: 1,000 previewed links within +50 MB resident.
//
// The window: the application's conversation view in an offscreen window (each run in a child
// process of this program, "bench_link_previews --window-child links|plain N"), where N = 1,000
// incoming texts arrive in the open conversation, each with a distinct link on one of 40 sites
// whose page (served on loopback by a thread of its own, 40 ms an answer) has a picture of about
// 1 MB; then the view is scrolled from the newest to the oldest (a notch of the wheel, then
// ~2,400 px/s) and another conversation is opened. The baseline is the same run with texts that
// carry no link. Counters:
// - "peak_rss_MB_over_baseline": peak resident memory (VmHWM) over the baseline's (goal <= 60);
// - "rss_MB_after_leaving": resident memory 3 s after leaving, over the baseline's (goal <= 30);
//   "rss_MB_after_leaving_trimmed" the same once freed memory went back to the system;
// - "max_fetches_in_flight": page fetches under way at once at the metadata source (limit 4);
// - "max_stall_ms", "p99_stall_ms": the longest and the 99th percentile turn of the event loop
//   during the arrivals and the scroll, as the lateness of a 5 ms timer (goal: none over 50);
//   "arrival_*" and "scroll_*" the same for each phase, "baseline_*" without links;
// - "fetches", "previews_shown": pages fetched in all, and the most pictures on screen at once.

#include "LinkPreviewWindowRun.h"

#include "services/LinkMetadataFetcher.h"
#include "services/PMCacheStore.h"
#include "services/PMLinkPreviews.h"

#include "Preferences.h"

#include "async/Spawn.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "QuickRun.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace palomet;

namespace {

double residentMB()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A photo-like picture: a gradient sky, a hill and fine grain, so that it compresses like one.
QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(230, 200, 160));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(60, 110, 60));
    painter.drawEllipse(QRect(-size.width() / 4, size.height() / 2, size.width(), size.height()));
    painter.end();
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random->bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    return image;
}

// Pages as a site sends them: every fetch gets bytes of its own, as distinct pages would.
class PictureSource final : public LinkMetadataSource
{
public:
    explicit PictureSource(bool withPictures)
    {
        if (!withPictures)
            return;
        m_picture = encoded(photo(QSize(1600, 1000)), "jpeg", 92);
        m_icon = encoded(photo(QSize(256, 256)), "png", -1);
    }
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken) override
    {
        LinkMetadata metadata;
        metadata.originalURL = url;
        metadata.url = url;
        metadata.title = QStringLiteral("A story worth reading, page ") + url.path();
        if (!m_picture.isEmpty()) {
            metadata.image = {QByteArray(m_picture.constData(), m_picture.size()),
                              QStringLiteral("image/jpeg")};
            metadata.icon = {QByteArray(m_icon.constData(), m_icon.size()),
                             QStringLiteral("image/png")};
        }
        co_return metadata;
    }
    qint64 pictureBytes() const { return m_picture.size() + m_icon.size(); }

private:
    QByteArray m_picture;
    QByteArray m_icon;
};

struct Outcome
{
    double residentMB = 0;
    double memoryMB = 0;
};

QCoro::Task<> resolveAll(std::shared_ptr<PMLinkPreviews> previews, int count)
{
    for (int i = 0; i < count; ++i) {
        QCoro::Task<std::optional<LinkMetadata>> loading =
            previews->linkMetadata(QUrl(QStringLiteral("https://news.example/story/%1").arg(i)));
        benchmark::DoNotOptimize(co_await std::move(loading));
    }
}

Outcome run(int count, bool withPictures)
{
    QTemporaryDir dir;
    auto clock = Clock::system();
    Preferences defaults(dir.filePath(QStringLiteral("prefs.ini")));
    auto source = std::make_shared<PictureSource>(withPictures);
    Outcome outcome;
    const double before = residentMB();
    {
        auto cache = PMCacheStore::create(dir.filePath(QStringLiteral("Cache")), clock);
        auto previews = PMLinkPreviews::create(cache, source, &defaults, clock);
        QEventLoop loop;
        detach(
            [](std::shared_ptr<PMLinkPreviews> p, std::shared_ptr<PMCacheStore> c, int n,
               QEventLoop *l) -> QCoro::Task<> {
                co_await resolveAll(p, n);
                co_await c->waitForDisk();
                l->quit();
            }(previews, cache, count, &loop),
            "benchmark");
        loop.exec();
        outcome.residentMB = residentMB() - before;
        outcome.memoryMB = double(previews->memoryWeight()) / (1024.0 * 1024.0);
    }
    return outcome;
}

void BM_ResidentMemoryOfPreviewedLinks(benchmark::State &state)
{
    const int count = int(state.range(0));
    Outcome baseline;
    Outcome pictures;
    // Plugins, thread pools and caches that any first use sets up are not counted.
    run(20, true);
    for (auto _ : state) {
        baseline = run(count, false);
        pictures = run(count, true);
    }
    state.counters["resident_MB"] = pictures.residentMB;
    state.counters["baseline_MB"] = baseline.residentMB;
    state.counters["x_baseline"] = pictures.residentMB / std::max(0.5, baseline.residentMB);
    state.counters["memory_MB"] = pictures.memoryMB;
}
BENCHMARK(BM_ResidentMemoryOfPreviewedLinks)
    ->ArgsProduct({bench::sizesOr({100, 1000}, 20)})
    ->Iterations(bench::iterations(1))
    ->Unit(benchmark::kMillisecond);

QString selfPath;

bench::WindowRunFigures runWindow(bool withLinks, int messages)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(selfPath, {QStringLiteral("--window-child"),
                           withLinks ? QStringLiteral("links") : QStringLiteral("plain"),
                           QString::number(messages)});
    if (!child.waitForFinished(15 * 60 * 1000) || child.exitCode() != 0) {
        std::fprintf(stderr, "window run failed (%d)\n", child.exitCode());
        return {};
    }
    return bench::WindowRunFigures::fromLine(QString::fromLocal8Bit(child.readAllStandardOutput()));
}

void BM_WindowScrollingThroughPreviews(benchmark::State &state)
{
    const int messages = int(state.range(0));
    bench::WindowRunFigures plain;
    bench::WindowRunFigures links;
    for (auto _ : state) {
        plain = runWindow(false, messages);
        links = runWindow(true, messages);
    }
    state.counters["peak_rss_MB_over_baseline"] = links.peakResidentMB - plain.peakResidentMB;
    state.counters["rss_MB_after_leaving"] = links.afterLeavingMB - plain.afterLeavingMB;
    state.counters["rss_MB_after_leaving_trimmed"] =
        links.afterLeavingTrimmedMB - plain.afterLeavingTrimmedMB;
    state.counters["max_fetches_in_flight"] = links.maxFetchesInFlight;
    state.counters["max_stall_ms"] = links.maxStallMs;
    state.counters["p99_stall_ms"] = links.p99StallMs;
    state.counters["arrival_max_stall_ms"] = links.arrivalMaxStallMs;
    state.counters["arrival_p99_stall_ms"] = links.arrivalP99StallMs;
    state.counters["scroll_max_stall_ms"] = links.scrollMaxStallMs;
    state.counters["scroll_p99_stall_ms"] = links.scrollP99StallMs;
    state.counters["baseline_max_stall_ms"] = plain.maxStallMs;
    state.counters["baseline_p99_stall_ms"] = plain.p99StallMs;
    state.counters["scroll_seconds"] = links.scrollSeconds;
    state.counters["fetches"] = links.fetches;
    state.counters["previews_shown"] = links.previewsShown;
    state.counters["baseline_peak_MB"] = plain.peakResidentMB;
}
BENCHMARK(BM_WindowScrollingThroughPreviews)
    ->ArgsProduct({bench::sizesOr({1000}, 60)})
    ->Iterations(bench::iterations(1))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--window-child") == 0)
        return bench::runWindowChild(argc, argv, qstrcmp(argv[2], "links") == 0,
                                     QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
