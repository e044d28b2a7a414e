// Contact-name resolution against a vCard address-book folder, each figure against a baseline
// measured in the same run:
// - reading a folder of N one-card files into the index, against only reading the same files'
//   bytes (counter "x_baseline": time / baseline time);
// - resolving the participant numbers of 10,000 conversations (every third written differently
//   from the card, a third unknown), against 10,000 look-ups of ready-made keys in a hash map
//   ("x_baseline") and against matching each number with every card's numbers ("x_faster_than_
//   scan": scan time / index time, the scan measured on 500 numbers and scaled);
// - reading the folder again after one card changed, against the first read ("x_cold_read").

#include "ContactIndex.h"
#include "VCardContactsProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

#include <cstdio>
#include <memory>

using namespace palomet;

namespace {

// The i-th contact's numbers: a mobile in international form and, for every other card, a
// national landline.
QStringList numbersOf(int i)
{
    QStringList numbers{QStringLiteral("+1 (555) %1-%2")
                            .arg(100 + i / 10000, 3, 10, QLatin1Char('0'))
                            .arg(i % 10000, 4, 10, QLatin1Char('0'))};
    if (i % 2 == 0)
        numbers << QStringLiteral("020 7%1 %2")
                       .arg((i / 10000) % 1000, 3, 10, QLatin1Char('0'))
                       .arg(i % 10000, 4, 10, QLatin1Char('0'));
    return numbers;
}

QByteArray cardOf(int i)
{
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    card += QStringLiteral("N:Family%1;Given%1;;;\r\nFN:Given%1 Family%1\r\n").arg(i).toUtf8();
    for (const QString &number : numbersOf(i))
        card += "TEL;TYPE=CELL:" + number.toUtf8() + "\r\n";
    card += "EMAIL:given" + QByteArray::number(i) + "@example.org\r\nEND:VCARD\r\n";
    return card;
}

struct Folder
{
    QTemporaryDir dir;
    QString path;
    QStringList files;
};

Folder &folderOf(int contacts)
{
    static std::map<int, std::unique_ptr<Folder>> folders;
    auto &slot = folders[contacts];
    if (!slot) {
        slot = std::make_unique<Folder>();
        slot->path = slot->dir.filePath(QStringLiteral("kpeoplevcard"));
        QDir().mkpath(slot->path);
        for (int i = 0; i < contacts; ++i) {
            const QString file = slot->path + QStringLiteral("/%1.vcf").arg(i);
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(cardOf(i));
            slot->files << file;
        }
    }
    return *slot;
}

// The participant numbers of 10,000 conversations over an address book of `contacts` cards.
QStringList conversationNumbers(int contacts)
{
    QStringList numbers;
    for (int c = 0; c < 10000; ++c) {
        const int i = (c * 7919) % contacts;
        switch (c % 3) {
        case 0: // as the phone stores it: international
            numbers << QStringLiteral("+1555%1%2")
                           .arg(100 + i / 10000, 3, 10, QLatin1Char('0'))
                           .arg(i % 10000, 4, 10, QLatin1Char('0'));
            break;
        case 1: // national, without the country code
            numbers << QStringLiteral("555 %1 %2")
                           .arg(100 + i / 10000, 3, 10, QLatin1Char('0'))
                           .arg(i % 10000, 4, 10, QLatin1Char('0'));
            break;
        default: // nobody in the address book
            numbers << QStringLiteral("+4479%1").arg(10000000 + c);
        }
    }
    return numbers;
}

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

void BM_ContactsFolderRead(benchmark::State &state)
{
    Folder &folder = folderOf(int(state.range(0)));
    const double baseline = secondsOf([&]() {
        qint64 bytes = 0;
        for (const QString &path : std::as_const(folder.files)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            bytes += file.readAll().size();
        }
        benchmark::DoNotOptimize(bytes);
    });
    double total = 0;
    for (auto _ : state) {
        VCardContactsProvider provider({folder.path});
        total +=
            secondsOf([&]() { benchmark::DoNotOptimize(provider.index()->contacts().size()); });
    }
    state.counters["x_baseline"] = total / double(state.iterations()) / baseline;
}
BENCHMARK(BM_ContactsFolderRead)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ContactsResolve10000Conversations(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    VCardContactsProvider provider({folderOf(contacts).path});
    const std::shared_ptr<const ContactIndex> index = provider.index();
    const QStringList numbers = conversationNumbers(contacts);

    // Baseline: the same number of look-ups of keys that need no interpretation.
    QHash<QString, QString> exact;
    for (int i = 0; i < contacts; ++i)
        exact.insert(dialDigits(numbersOf(i).first()).digits, QStringLiteral("Given%1").arg(i));
    QStringList keys;
    for (const QString &number : numbers)
        keys << dialDigits(number).digits;
    const double baseline = secondsOf([&]() {
        int hits = 0;
        for (const QString &key : std::as_const(keys))
            hits += exact.contains(key);
        benchmark::DoNotOptimize(hits);
    });

    // Every number against every card's numbers, on a sample.
    QList<DialDigits> cardNumbers;
    for (const Contact &contact : index->contacts()) {
        for (const QString &number : contact.phoneNumbers)
            cardNumbers << dialDigits(number);
    }
    const int sample = 500;
    const double scan = secondsOf([&]() {
                            int hits = 0;
                            for (int q = 0; q < sample; ++q) {
                                const DialDigits query = dialDigits(numbers.at(q));
                                for (const DialDigits &number : std::as_const(cardNumbers))
                                    hits += phoneNumbersMatch(query, number);
                            }
                            benchmark::DoNotOptimize(hits);
                        }) *
                        double(numbers.size()) / sample;

    double total = 0;
    int resolved = 0;
    for (auto _ : state) {
        total += secondsOf([&]() {
            resolved = 0;
            for (const QString &number : std::as_const(numbers))
                resolved += !index->matching(number).isEmpty();
        });
    }
    const double perRun = total / double(state.iterations());
    state.counters["resolved"] = resolved;
    state.counters["us_per_lookup"] = perRun * 1e6 / double(numbers.size());
    state.counters["x_baseline"] = perRun / baseline;
    state.counters["x_faster_than_scan"] = scan / perRun;
}
BENCHMARK(BM_ContactsResolve10000Conversations)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ContactsRereadOneCardChanged(benchmark::State &state)
{
    Folder &folder = folderOf(int(state.range(0)));
    VCardContactsProvider provider({folder.path});
    const double cold = secondsOf([&]() { provider.index(); });
    // Let the provider start watching the files it read.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double total = 0;
    int round = 0;
    for (auto _ : state) {
        // Address books save a card by writing a new file and renaming it over the old one.
        const QString path = folder.files.at(round % folder.files.size());
        QFile file(path + QStringLiteral(".new"));
        file.open(QIODevice::WriteOnly);
        ++round;
        file.write(cardOf(round).replace("END:VCARD", "NOTE:edited\r\nEND:VCARD"));
        file.close();
        ::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(path).constData());
        // Wait for the watcher to notice, as the application would.
        bool changed = false;
        QMetaObject::Connection connection = QObject::connect(
            &provider, &ContactsProvider::contactsChanged, [&]() { changed = true; });
        QElapsedTimer wait;
        wait.start();
        while (!changed && wait.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(connection);
        total +=
            secondsOf([&]() { benchmark::DoNotOptimize(provider.index()->contacts().size()); });
    }
    state.counters["x_cold_read"] = total / double(state.iterations()) / cold;
}
BENCHMARK(BM_ContactsRereadOneCardChanged)
    ->Arg(5000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.*=false\nqt.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
