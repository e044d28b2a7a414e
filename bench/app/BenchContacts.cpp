// Contact-name resolution against a vCard address-book folder, each figure against a baseline
// measured in the same run:
// - reading a folder of N one-card files into the index, against only reading the same files'
//   bytes (counter "x_baseline": time / baseline time);
// - resolving the participant numbers of 10,000 conversations (every third written differently
//   from the card, a third unknown), against 10,000 look-ups of ready-made keys in a hash map
//   ("x_baseline") and against matching each number with every card's numbers ("x_faster_than_
//   scan": scan time / index time, the scan measured on 500 numbers and scaled);
// - reading the folder again after one card changed, against the first read ("x_cold_read");
// - the same 10,000 conversations against GNOME's address book (Evolution Data Server) holding
//   the same 1,000 contacts, through the provider's queries, against the vCard folder's provider
//   answering the same queries ("x_vcard": time / vCard time) and the ready-made keys
//   ("x_baseline"); and the first read of that address book against the first read of the
//   folder ("x_vcard_first_read"). It needs a private D-Bus session, never the user's own
//   address book: run it as
//     tests/support/with-private-bus build/release/bench/app/bench_app --benchmark_filter=Eds

// GLib's headers before Qt's, whose "signals" keyword they would not survive.
#include <libebook/libebook.h>

#include "ContactIndex.h"
#include "EdsContactsProvider.h"
#include "SessionServices.h"
#include "VCardContactsProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <functional>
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
    ->ArgsProduct({bench::sizes({1000, 5000, 20000})})
    ->Iterations(bench::iterations(3))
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
    ->ArgsProduct({bench::sizes({1000, 5000, 20000})})
    ->Iterations(bench::iterations(5))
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
    ->ArgsProduct({bench::sizes({5000})})
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Fills the personal address book of the private session with the cards of the folder. False
// (with the reason) outside a private session or without Evolution Data Server.
bool fillGnomeAddressBook(int contacts, std::string &why)
{
    if (qEnvironmentVariable("PALOMET_PRIVATE_SESSION") != QLatin1String("1")) {
        why = "needs the private session of tests/support/with-private-bus (it writes contacts)";
        return false;
    }
    // The private bus starts only what it is given.
    for (const char *name : {"org.gnome.evolution.dataserver.Sources5",
                             "org.gnome.evolution.dataserver.AddressBook10"})
        palomet::test::installSystemSessionService(QLatin1String(name));
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        why = std::string("no Evolution Data Server: ") + error->message;
        g_clear_error(&error);
        return false;
    }
    ESource *personal = e_source_registry_ref_builtin_address_book(registry);
    EClient *book = e_book_client_connect_sync(personal, guint32(-1), nullptr, &error);
    g_object_unref(personal);
    bool filled = false;
    if (book) {
        GSList *cards = nullptr;
        for (int i = contacts - 1; i >= 0; --i) {
            EContact *contact = e_contact_new_from_vcard(cardOf(i).constData());
            cards = g_slist_prepend(cards, contact);
        }
        filled = e_book_client_add_contacts_sync(
            E_BOOK_CLIENT(book), cards, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
        g_slist_free_full(cards, g_object_unref);
        g_object_unref(book);
    }
    if (!filled) {
        why = std::string("the address book could not be filled: ") +
              (error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    g_object_unref(registry);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return filled;
}

void BM_ContactsEds10000Conversations(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    static std::map<int, bool> filled;
    std::string why;
    if (!filled.count(contacts))
        filled[contacts] = fillGnomeAddressBook(contacts, why);
    if (!filled[contacts]) {
        state.SkipWithError(why.c_str());
        return;
    }
    const QStringList numbers = conversationNumbers(contacts);
    const auto resolveAll = [&](const ContactsProvider &provider, int &resolved) {
        return secondsOf([&]() {
            resolved = 0;
            for (const QString &number : std::as_const(numbers))
                resolved += !provider.contactsMatchingPhoneNumber(number).isEmpty();
        });
    };

    // The vCard folder with the same cards, read once before it is measured.
    Folder &folder = folderOf(contacts);
    VCardContactsProvider cards({folder.path});
    const double folderFirstRead = secondsOf([&]() { cards.index(); });
    int cardHits = 0;
    double vcard = 0;
    for (int round = 0; round < 5; ++round)
        vcard += resolveAll(cards, cardHits) / 5;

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

    EdsContactsProvider gnome;
    const double gnomeFirstRead = secondsOf([&]() { gnome.index(); });
    if (int(gnome.index()->contacts().size()) != contacts) {
        state.SkipWithError("the provider did not read every contact");
        return;
    }
    double total = 0;
    int resolved = 0;
    for (auto _ : state)
        total += resolveAll(gnome, resolved);
    const double perRun = total / double(state.iterations());
    state.counters["resolved"] = resolved;
    state.counters["resolved_vcard"] = cardHits;
    state.counters["ms_first_read"] = gnomeFirstRead * 1e3;
    state.counters["us_per_lookup"] = perRun * 1e6 / double(numbers.size());
    state.counters["us_per_lookup_vcard"] = vcard * 1e6 / double(numbers.size());
    state.counters["x_vcard"] = perRun / vcard;
    state.counters["x_baseline"] = perRun / baseline;
    state.counters["x_vcard_first_read"] = gnomeFirstRead / folderFirstRead;
}
BENCHMARK(BM_ContactsEds10000Conversations)
    ->ArgsProduct({bench::sizes({1000})})
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("palomet.*=false\nqt.*=false"));
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
