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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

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
        outcome.memoryMB =
            double(previews->memoryWeight() + cache->linkMemoryWeight()) / (1024.0 * 1024.0);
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
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
