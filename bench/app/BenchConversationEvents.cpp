// A burst of conversation events into a long conversation list, through the model as the event
// loop hands them over: 1,000 events into 25,000 conversations (and into 5,000 and 100,000, so
// that how the cost grows can be read off). Most events bring a new message to a conversation
// anywhere in the list (it moves to the top), some change a conversation in place, some bring a
// conversation the list did not have. Each figure is reported against one stable sort of the
// same list measured in the same run (counter "x_sort": burst time / sort time), the cost that
// every event paid when each one sorted the whole list again; "written" is 1 when the cache file
// holds the burst once the writer's delay has passed after it.
//
// BM_ConversationEventBurstThroughSidebar runs the same burst with what the window hangs on the
// list: the sidebar's filter (without a search, and with one typed) and the open conversation's
// header.

#include "FakeClient.h"
#include "PMAppModel.h"

#include "Preferences.h"
#include "PrivateFiles.h"
#include "SharedGroupContainer.h"
#include "async/VirtualClock.h"
#include "services/ListOrder.h"
#include "services/PMCacheStore.h"

#include "conversations/ConversationFilterModel.h"
#include "conversations/ConversationHeader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <random>

using namespace palomet;

namespace {

constexpr std::int64_t newest = 1'800'000'000'000'000LL;

conversations::Conversation sampleConversation(int i, std::int64_t timestamp)
{
    conversations::Conversation c;
    c.set_conversationid("conversation-" + std::to_string(i));
    c.set_name("Conversation " + std::to_string(i));
    c.set_lastmessagetimestamp(timestamp);
    c.mutable_latestmessage()->set_displaycontent("The latest message of " + std::to_string(i));
    auto *p = c.add_participants();
    p->set_fullname("Participant " + std::to_string(i));
    p->mutable_id()->set_number("+1555" + std::to_string(1000000 + i));
    return c;
}

// The list in conversation order: every tenth conversation shares its timestamp with the one
// before, as conversations touched in the same second do.
ConversationList sampleList(int size)
{
    ConversationList list;
    list.reserve(std::size_t(size));
    for (int i = 0; i < size; ++i)
        list.push_back(sampleConversation(i, newest - std::int64_t(i - i % 10 / 9) * 1'000'000));
    sortConversations(list);
    return list;
}

std::vector<GMEvent> burst(int size, int events)
{
    std::mt19937 random(2026);
    std::vector<GMEvent> out;
    out.reserve(std::size_t(events));
    for (int k = 0; k < events; ++k) {
        const int roll = int(random() % 10);
        conversations::Conversation c;
        if (roll == 0) {
            c = sampleConversation(size + k, newest + k + 1); // a new conversation
        } else {
            const int i = int(random() % std::uint32_t(size));
            // A new message moves it to the top; otherwise its read state changed in place
            // (its timestamp as the list was built: the bench does not track earlier events).
            c = sampleConversation(i, roll == 1 ? newest - std::int64_t(i - i % 10 / 9) * 1'000'000
                                                : newest + k + 1);
            c.set_unread(roll != 1);
        }
        out.push_back(GMEvent::conversation(std::move(c)));
    }
    return out;
}

// A model started on a cached list of conversations, its connect still under way (no refresh
// replaces the list while the burst runs).
struct BenchModel
{
    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<PMAppModel> model;

    explicit BenchModel(const ConversationList &list)
    {
        const QString storage = dir.filePath(QStringLiteral("Quorlin"));
        QDir().mkpath(storage);
        PrivateFiles::writeAtomically(storage + QStringLiteral("/auth_data.json"), "{}");
        auto cache = PMCacheStore::create(storage + QStringLiteral("/Cache"), clock);
        cache->saveConversations(list);
        QCoro::waitFor(cache->flush());

        PMAppEnvironment environment;
        environment.clock = clock;
        environment.storageDirectory = storage;
        environment.defaults =
            std::make_shared<Preferences>(dir.filePath(QStringLiteral("Palomet.ini")));
        environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>(dir.path());
        auto factory = std::make_shared<test::FakeClientFactory>(clock);
        factory->willMake()->delay(test::ClientOp::connect, std::chrono::hours(1));
        environment.clientFactory = factory;
        model = std::make_unique<PMAppModel>(std::move(environment));
        model->requestStart(false);
        QElapsedTimer waited;
        waited.start();
        while (model->conversations().size() != list.size() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

// What the window hangs on the conversation list.
struct Sidebar
{
    ui::ConversationFilterModel filter;
    ui::ConversationHeader header;

    Sidebar(ConversationListModel *list, const QString &search)
    {
        filter.setSourceModel(list);
        filter.setSearchText(search);
        header.setConversations(list);
        header.setConversationID(QStringLiteral("conversation-1"));
    }
};

// Runs 1,000 events into a list of state.range(0) conversations; with `search`, through the
// sidebar with that search typed.
void runBursts(benchmark::State &state, const std::optional<QString> &search)
{
    const int size = int(state.range(0));
    const int events = 1000;
    const ConversationList list = sampleList(size);
    ConversationList sorted = list;
    std::reverse(sorted.begin(), sorted.end());
    QElapsedTimer timer;
    timer.start();
    sortConversations(sorted);
    const double sortSeconds = double(timer.nsecsElapsed()) / 1e9;

    double total = 0;
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchModel bench(list);
        std::vector<GMEvent> incoming = burst(size, events);
        if (bench.model->conversations().size() != list.size()) {
            state.SkipWithError("the cached list did not load");
            break;
        }
        std::optional<Sidebar> sidebar;
        if (search)
            sidebar.emplace(bench.model->conversationList(), *search);
        const QString file = bench.model->cache()->conversationsFilePath();
        const qint64 before = QFileInfo(file).size();
        state.ResumeTiming();
        timer.restart();
        for (GMEvent &event : incoming)
            QCoro::waitFor(bench.model->handleEvent(std::move(event), 0));
        total += double(timer.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        if (int(bench.model->conversations().size()) < size)
            state.SkipWithError("the burst lost conversations");
        if (sidebar && search->isEmpty() &&
            sidebar->filter.rowCount() != bench.model->conversationList()->count())
            state.SkipWithError("the sidebar lost conversations");
        // The writer's delay passes once: the whole burst is written in one go.
        bench.clock->advance(PMCacheStore::conversationsWriteDelay);
        QCoro::waitFor(bench.model->cache()->waitForDisk());
        written += QFileInfo(file).size() != before ? 1 : 0;
        state.ResumeTiming();
    }
    const double perBurst = total / double(state.iterations());
    state.counters["ms_per_burst"] = perBurst * 1e3;
    state.counters["sort_ms"] = sortSeconds * 1e3;
    state.counters["x_sort"] = perBurst / sortSeconds;
    state.counters["written"] = double(written) / double(state.iterations());
}

void BM_ConversationEventBurst(benchmark::State &state)
{
    runBursts(state, std::nullopt);
}
BENCHMARK(BM_ConversationEventBurst)
    ->ArgsProduct({bench::sizesOr({5000, 25000, 100000}, 1000)})
    ->Iterations(bench::iterations(3))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// range(1): 0 without a search, 1 with "7" typed (about a third of the conversations listed).
void BM_ConversationEventBurstThroughSidebar(benchmark::State &state)
{
    runBursts(state, state.range(1) == 0 ? QString() : QStringLiteral("7"));
}
void sidebarArguments(benchmark::internal::Benchmark *benchmark)
{
    if (bench::isQuickRun()) {
        benchmark->ArgsProduct({{1000}, {0, 1}});
        return;
    }
    benchmark->Args({25000, 0})->Args({25000, 1})->Args({100000, 0});
}
BENCHMARK(BM_ConversationEventBurstThroughSidebar)
    ->Apply(sidebarArguments)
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
