// The model's two lists and its contact names, each figure against a baseline measured in the
// same run (counter "x_baseline": time / baseline time) at several sizes, so that how a cost
// grows can be read off:
// - a page of 75 older messages merged into N shown ones (merge, sort, and the row-by-row
//   update of the list model), against copying the N messages once;
// - one incoming message placed into N shown ones (as upsertOpenConversationMessage does),
//   against appending it and sorting the whole list again (counter "x_resort": re-sort time /
//   placement time);
// - P pages of 75 conversations merged and sorted, against the page-by-page re-keying of the
//   whole accumulated list (counter "x_rekeying");
// - the names of every participant of 10,000 conversations resolved against a vCard folder of
//   N cards, against looking each participant's number up once in the provider's index.

#include "MessageListModel.h"
#include "services/ContactNames.h"
#include "services/ListMerge.h"

#include "VCardContactsProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>

using namespace palomet;

namespace {

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

conversations::Message sampleMessage(int i)
{
    conversations::Message m;
    m.set_conversationid("conversation");
    m.set_messageid("message-" + std::to_string(i));
    m.set_timestamp(1'700'000'000'000'000LL + std::int64_t(i) * 1'000'000);
    m.add_messageinfo()->mutable_messagecontent()->set_content("A message of ordinary length, " +
                                                               std::to_string(i));
    m.mutable_senderparticipant()->set_isme(i % 2 == 0);
    m.mutable_messagestatus()->set_status(conversations::INCOMING_COMPLETE);
    return m;
}

// Messages [from, to) in message order.
MessageList messages(int from, int to)
{
    MessageList list;
    list.reserve(std::size_t(to - from));
    for (int i = from; i < to; ++i)
        list.push_back(sampleMessage(i));
    return list;
}

// --- messages ---------------------------------------------------------------------------------

void BM_MergeOlderPageIntoShownMessages(benchmark::State &state)
{
    const int shown = int(state.range(0));
    const MessageList existing = messages(75, 75 + shown);
    MessageList page = messages(0, 75);
    std::reverse(page.begin(), page.end()); // a page comes newest first
    const double baseline = secondsOf([&] { benchmark::DoNotOptimize(MessageList(existing)); });
    double merge = 0;
    double rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MessageListModel model;
        model.replaceAll(existing);
        state.ResumeTiming();
        MessageList merged;
        merge += secondsOf([&] {
            merged = mergeMessages(model.rows().toVector(), page);
            sortMessages(merged);
        });
        rows += secondsOf([&] { model.replaceAll(std::move(merged)); });
        benchmark::DoNotOptimize(model.count());
    }
    const double n = double(state.iterations());
    state.counters["merge_ms"] = merge / n * 1e3;
    state.counters["rows_ms"] = rows / n * 1e3;
    state.counters["x_baseline"] = (merge + rows) / n / baseline;
}
BENCHMARK(BM_MergeOlderPageIntoShownMessages)
    ->ArgsProduct({bench::sizes({1000, 10000, 100000})})
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_IncomingMessageIntoShownMessages(benchmark::State &state)
{
    const int shown = int(state.range(0));
    MessageListModel model;
    model.replaceAll(messages(0, shown));
    const MessageList plain = model.rows().toVector();
    // Mostly the newest, now and then one that arrived late and belongs further up.
    int next = shown;
    const auto incoming = [&next, shown]() {
        conversations::Message m = sampleMessage(next);
        if (next % 10 == 0)
            m.set_timestamp(sampleMessage(shown / 2).timestamp());
        ++next;
        return m;
    };
    const int perRound = 100;
    double placed = 0;
    for (auto _ : state) {
        placed += secondsOf([&] {
            for (int k = 0; k < perRound; ++k) {
                const conversations::Message m = incoming();
                const MessageListModel::Rows rows = model.rows();
                const qsizetype found = indexOfSameMessage(rows, m);
                const std::size_t from = found >= 0 ? std::size_t(found) : rows.size();
                const std::size_t to = messageSortedPosition(rows, from, m.timestamp());
                if (found >= 0)
                    model.moveRowTo(int(from), int(to), m);
                else
                    model.insertAt(int(to), m);
            }
        });
    }
    // What a sort after every message would cost.
    MessageList resorted = plain;
    const double resort = secondsOf([&] {
                              for (int k = 0; k < perRound; ++k) {
                                  resorted.push_back(incoming());
                                  sortMessages(resorted);
                              }
                          }) /
                          perRound;
    const double perMessage = placed / double(state.iterations()) / perRound;
    state.counters["us_per_message"] = perMessage * 1e6;
    state.counters["x_resort"] = resort / perMessage;
}
BENCHMARK(BM_IncomingMessageIntoShownMessages)
    ->ArgsProduct({bench::sizes({1000, 10000, 100000})})
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- conversations ----------------------------------------------------------------------------

conversations::Conversation sampleConversation(int i, int page)
{
    conversations::Conversation c;
    c.set_conversationid("conversation-" + std::to_string(i));
    c.set_name("Conversation " + std::to_string(i));
    c.set_lastmessagetimestamp(1'700'000'000'000'000LL - std::int64_t(i) * 1'000'000 + page);
    c.mutable_latestmessage()->set_displaycontent("The latest message of " + std::to_string(i));
    auto *p = c.add_participants();
    p->set_fullname("Participant " + std::to_string(i));
    p->mutable_id()->set_number("+1555" + std::to_string(1000000 + i));
    return c;
}

std::vector<ConversationList> conversationPages(int pages)
{
    std::vector<ConversationList> out;
    for (int p = 0; p < pages; ++p) {
        ConversationList page;
        for (int i = 0; i < 75; ++i)
            page.push_back(sampleConversation(p * 75 + i, p));
        // The phone's pages overlap a little when conversations move meanwhile.
        if (p > 0)
            page.push_back(sampleConversation(p * 75 - 1, p));
        out.push_back(std::move(page));
    }
    return out;
}

void BM_MergeConversationPages(benchmark::State &state)
{
    const std::vector<ConversationList> pages = conversationPages(int(state.range(0)));
    const double rekeying = secondsOf([&] {
        ConversationList accumulated;
        for (const ConversationList &page : pages)
            accumulated = mergeConversations(accumulated, page);
        sortConversations(accumulated);
        benchmark::DoNotOptimize(accumulated.size());
    });
    double total = 0;
    for (auto _ : state) {
        total += secondsOf([&] {
            ConversationMerger merger;
            for (const ConversationList &page : pages)
                merger.merge(page);
            ConversationList list = merger.take();
            sortConversations(list);
            benchmark::DoNotOptimize(list.size());
        });
    }
    const double perRun = total / double(state.iterations());
    state.counters["conversations"] = double(pages.size() * 75);
    state.counters["x_rekeying"] = rekeying / perRun;
}
BENCHMARK(BM_MergeConversationPages)
    ->ArgsProduct({bench::sizes({10, 30, 100})})
    ->Iterations(bench::iterations(5))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- contact names ----------------------------------------------------------------------------

QString cardNumber(int i)
{
    return QStringLiteral("+1 (555) %1-%2")
        .arg(100 + i / 10000, 3, 10, QLatin1Char('0'))
        .arg(i % 10000, 4, 10, QLatin1Char('0'));
}

struct Folder
{
    QTemporaryDir dir;
    QString path;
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
            QFile out(slot->path + QStringLiteral("/%1.vcf").arg(i));
            out.open(QIODevice::WriteOnly);
            out.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Family%1;Given%1;;;\r\n"
                                     "TEL;TYPE=CELL:%2\r\nEND:VCARD\r\n")
                          .arg(i)
                          .arg(cardNumber(i))
                          .toUtf8());
        }
    }
    return *slot;
}

// 10,000 one-to-one conversations whose participant the phone knows only by number: a third
// written as the card has it, a third national, a third nobody in the address book; every
// fifth conversation shares its number with another one.
ConversationList numberedConversations(int contacts)
{
    ConversationList list;
    for (int c = 0; c < 10000; ++c) {
        const int i = ((c % 5 == 0 ? c / 2 : c) * 7919) % contacts;
        QString number;
        switch (c % 3) {
        case 0:
            number = cardNumber(i);
            break;
        case 1:
            number = cardNumber(i).mid(3);
            break;
        default:
            number = QStringLiteral("+4479%1").arg(10000000 + c);
        }
        conversations::Conversation conversation;
        conversation.set_conversationid("c" + std::to_string(c));
        auto *me = conversation.add_participants();
        me->set_isme(true);
        auto *other = conversation.add_participants();
        other->mutable_id()->set_number(number.toStdString());
        other->set_formattednumber(number.toStdString());
        other->set_firstname(number.toStdString());
        list.push_back(std::move(conversation));
    }
    return list;
}

void BM_ResolveNamesOf10000Conversations(benchmark::State &state)
{
    const int contacts = int(state.range(0));
    auto provider = std::make_shared<VCardContactsProvider>(QStringList{folderOf(contacts).path});
    provider->index(); // the folder read is not what is measured here
    const ConversationList list = numberedConversations(contacts);

    const double baseline = secondsOf([&] {
        int found = 0;
        for (const auto &c : list)
            found += !provider
                          ->contactsMatchingPhoneNumber(
                              QString::fromStdString(c.participants(1).id().number()))
                          .isEmpty();
        benchmark::DoNotOptimize(found);
    });
    double total = 0;
    int names = 0;
    for (auto _ : state) {
        ContactNameLookup lookup(provider);
        total += secondsOf([&] { names = int(lookup.resolveContactNames(list).size()); });
    }
    const double perRun = total / double(state.iterations());
    state.counters["names"] = names;
    state.counters["us_per_conversation"] = perRun * 1e6 / double(list.size());
    state.counters["x_baseline"] = perRun / baseline;
}
BENCHMARK(BM_ResolveNamesOf10000Conversations)
    ->ArgsProduct({bench::sizes({1000, 5000, 20000})})
    ->Iterations(bench::iterations(3))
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
