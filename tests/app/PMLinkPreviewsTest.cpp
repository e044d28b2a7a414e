/*
 * Exercises PMLinkPreviews with a cache store in a temporary folder, a settings file, a virtual
 * clock and a fake network whose answers can be held back. Each test builds its own Previews
 * fixture, asks through linkMetadata or prefetch, and judges the result largely by which addresses
 * reached the fake source, in what order and how often. The fixture's time moves when a test
 * advances the clock, so tests first pump the event loop until a state is reached and then assert.
 * Archives are written apart from the answers, so tests await waitForDisk before they look at
 * files the previews wrote or open a second store on the folder.
 */
#include "services/PMLinkPreviews.h"
#include "AppTestSupport.h"
#include "Preferences.h"
#include "services/LinkMetadataFetcher.h"
#include "services/PMCacheStore.h"
#include "services/RegisteredPreferences.h"

#include "async/Completion.h"
#include "async/VirtualClock.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet;
using palomet::test::await;
using palomet::test::settleEvents;
using palomet::test::startShared;

namespace {

// Used both for the fake source's answers and for an archive written by hand; pictures are left
// for the caller to add.
LinkMetadata metadataFor(const QString &url, const QString &title)
{
    LinkMetadata metadata;
    metadata.originalURL = QUrl(url);
    metadata.url = QUrl(url);
    metadata.title = title;
    return metadata;
}

// The network as the previews see it: answers by address, counts fetches, and can hold them
// until the test lets them finish.
class FakeLinkSource final : public LinkMetadataSource
{
public:
    // The address is recorded before the gate, so a held, failing or cancelled fetch counts in
    // `fetched` too. Both parameters are taken by value and so live in the coroutine while it is
    // suspended.
    QCoro::Task<std::optional<LinkMetadata>> fetch(QUrl url, CancellationToken token) override
    {
        const QString key = url.toString(QUrl::FullyEncoded);
        fetched << key;
        if (holding) {
            auto [completer, completion] = makeCompletion<void>();
            // Shared between `held` and the cancel callback, because either the test or a
            // cancellation may open the gate.
            held.push_back(std::make_shared<Completer<void>>(std::move(completer)));
            auto gate = held.back();
            // The local keeps the registration in the coroutine for as long as the fetch is
            // suspended.
            auto registration = token.onCancel([gate]() { gate->resolve(); });
            co_await completion;
            // The gate opens in the same way for a release and a cancellation; only the token
            // tells which it was. A cancelled fetch leaves its gate in `held`.
            if (token.isCancelled())
                co_return std::nullopt;
        }
        // Looked up after the gate, so a test can still change the outcome of a fetch it is
        // holding.
        if (failing.contains(key))
            co_return std::nullopt;
        LinkMetadata metadata = metadataFor(key, QStringLiteral("Title of ") + key);
        metadata.image = picture;
        metadata.icon = icon;
        co_return metadata;
    }

    // Lets the oldest held fetch finish.
    void finishFirst()
    {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_FALSE(held.empty());
        held.front()->resolve();
        held.erase(held.begin());
    }

    void release()
    {
        // Cleared before any gate opens, so a fetch that starts as a result runs straight through
        // and does not add to `held` while the loop walks over it.
        holding = false;
        for (auto &gate : held)
            gate->resolve();
        held.clear();
    }

    // Fully encoded addresses in the order the fetches started, repeats included.
    QStringList fetched;
    // Compared with the fully encoded address, so entries must be written in that form.
    QStringList failing;
    LinkImage picture;
    LinkImage icon;
    // Read when a fetch starts; clearing it does not let go of fetches already held.
    bool holding = false;
    // In the order the fetches started, so the front is the oldest.
    std::vector<std::shared_ptr<Completer<void>>> held;
};

// The MIME type is passed on as given and not checked against the format, so callers must keep the
// two in step.
LinkImage imageOf(QSize size, const char *format, const QString &mimeType)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // The gradient varies the pixels; a flat fill would compress to almost nothing and make
    // comparisons of encoded sizes meaningless.
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // Painting must be over before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes, mimeType};
}

// Reads the encoded size without decoding the picture into an image. Empty or unreadable data
// gives an invalid QSize, which matches none of the expected sizes.
QSize sizeOf(const LinkImage &image)
{
    QByteArray bytes = image.data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

// Each text becomes a part of its own, in order; an empty text still adds a part.
conversations::Message message(const std::vector<std::string> &texts)
{
    conversations::Message m;
    for (const std::string &text : texts)
        m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

// Member order matters: the folder and clock must exist before the store is created from them.
// Destruction runs in reverse, so the prefetch slot goes first, and the settings, which the
// previews receive as a plain pointer, outlive the fixture's hold on the previews.
struct Previews
{
    Previews()
        : clock(std::make_shared<VirtualClock>()),
          cache(PMCacheStore::create(dir.filePath(QStringLiteral("Cache")), clock)),
          source(std::make_shared<FakeLinkSource>()),
          defaults(dir.filePath(QStringLiteral("prefs.ini")))
    {
        // The defaults come first, so the switches that control prefetching have values when a
        // test has set none.
        registerDefaults(defaults);
        previews = PMLinkPreviews::create(cache, source, &defaults, clock);
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<PMCacheStore> cache;
    std::shared_ptr<FakeLinkSource> source;
    Preferences defaults;
    std::shared_ptr<PMLinkPreviews> previews;
    TaskSlot prefetch;
};

} // namespace

TEST(PMLinkPreviews, ResolvesFromMemoryThenArchiveThenNetwork)
{
    Previews p;
    // QUrl stores the scheme in lower case, which is why the source sees "https" below.
    const QUrl url(QStringLiteral("HTTPS://example.com/a"));
    auto first = await(p.previews->linkMetadata(url));
    ASSERT_TRUE(first);
    EXPECT_EQ(p.source->fetched, QStringList{QStringLiteral("https://example.com/a")});
    // Memory answers now; a mixed-case scheme is the same address.
    EXPECT_EQ(await(p.previews->linkMetadata(QUrl(QStringLiteral("Https://example.com/a")))),
              first);
    EXPECT_EQ(p.source->fetched.size(), 1);

    // A new run (fresh memory) reads the archive the first run wrote, without the network.
    await(p.cache->waitForDisk());
    // A second store on the same folder with an unused source: an answer while that source's list
    // stays empty can only have come from disk.
    auto cache = PMCacheStore::create(p.dir.filePath(QStringLiteral("Cache")), p.clock);
    auto source = std::make_shared<FakeLinkSource>();
    auto nextRun = PMLinkPreviews::create(cache, source, &p.defaults, p.clock);
    EXPECT_EQ(await(nextRun->linkMetadata(url)), first);
    EXPECT_TRUE(source->fetched.isEmpty());

    // Other schemes never reach the network.
    for (const char *other : {"ftp://example.com/f", "mailto:a@example.com", "file:///etc/hosts"})
        EXPECT_FALSE(await(p.previews->linkMetadata(QUrl(QString::fromLatin1(other)))));
    EXPECT_EQ(p.source->fetched.size(), 1);
}

TEST(PMLinkPreviews, ConcurrentRequestsShareOneLoadAndFailuresAreNotKept)
{
    Previews p;
    const QUrl url(QStringLiteral("https://example.com/shared"));
    // Keeps the first load open, so the second request arrives while it is still under way.
    p.source->holding = true;
    auto a = startShared(p.previews->linkMetadata(url));
    auto b = startShared(p.previews->linkMetadata(url));
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->held.size() == 1; }));
    // Gives a wrongly started second fetch the chance to show up before the count is checked.
    settleEvents();
    EXPECT_EQ(p.source->fetched.size(), 1);
    p.source->release();
    ASSERT_TRUE(palomet::test::runUntil([&] { return a->done && b->done; }));
    ASSERT_TRUE(a->value && *a->value);
    EXPECT_EQ(*a->value, *b->value);

    const QUrl failing(QStringLiteral("https://example.com/down"));
    // The address fails once and then works. The count of 2 shows that the second request went out
    // again; a remembered failure would leave it at 1.
    p.source->failing << failing.toString();
    EXPECT_FALSE(await(p.previews->linkMetadata(failing)));
    p.source->failing.clear();
    EXPECT_TRUE(await(p.previews->linkMetadata(failing)));
    EXPECT_EQ(p.source->fetched.count(failing.toString()), 2);
}

TEST(PMLinkPreviews, AGarbageArchiveIsReplacedByAFreshFetch)
{
    Previews p;
    const QUrl url(QStringLiteral("https://example.com/garbage"));
    const QString path = p.cache->linkFilePath(PMLinkPreviews::keyOf(url));
    // Nothing has been stored yet, so the folder may be missing, and QFile does not create
    // folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xa1\x65garbage that is no archive");
    }
    const auto metadata = await(p.previews->linkMetadata(url));
    ASSERT_TRUE(metadata);
    // The unreadable archive counts as a miss and costs one fetch; the file read back below must
    // then hold the new answer.
    EXPECT_EQ(p.source->fetched.size(), 1);
    await(p.cache->waitForDisk());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(LinkMetadataArchive::unarchive(file.readAll()), metadata);
}

TEST(PMLinkPreviews, PrefetchTakesTheNewestAddressesOneAtATime)
{
    Previews p;
    MessageList messages;
    for (int i = 0; i < 30; ++i)
        messages.push_back(message({"see https://example.com/" + std::to_string(i)}));
    // The newest 8 messages' addresses, newest first; the 5 oldest are never looked at.
    const QList<QUrl> expected = [] {
        QList<QUrl> urls;
        // The list runs from oldest to newest, so 29 down to 22 gives the eight addresses.
        for (int i = 29; i >= 22; --i)
            urls << QUrl(QStringLiteral("https://example.com/%1").arg(i));
        return urls;
    }();
    EXPECT_EQ(PMLinkPreviews::prefetchAddresses(messages), expected);

    p.previews->prefetch(messages, p.prefetch);
    // A pending timer means that the first load is over and the pause has begun. Advancing the
    // clock earlier would move time before the timer was set, and its deadline would lie later
    // than expected.
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.clock->pendingTimers() > 0; }));
    EXPECT_EQ(p.source->fetched.size(), 1); // the next waits 120 ms
    // 119 ms must not be enough; the one further millisecond completes the 120.
    p.clock->advance(std::chrono::milliseconds(119));
    settleEvents();
    EXPECT_EQ(p.source->fetched.size(), 1);
    p.clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->fetched.size() == 2; }));
    // Each later load follows the pause after the previous one has finished.
    const auto nextPause = [&] {
        EXPECT_TRUE(palomet::test::runUntil([&] { return p.clock->pendingTimers() > 0; }));
        // The clock stands still between the end of a load and this check, so the time left must
        // be the whole pause.
        EXPECT_EQ(*p.clock->nextDeadline() - p.clock->now(), PMLinkPreviews::prefetchSpacing);
        p.clock->advanceToNextTimer();
    };
    // The first two loads were checked above, so six rounds bring the count from 2 to 8.
    for (int loaded = 3; loaded <= 8; ++loaded) {
        nextPause();
        ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->fetched.size() == loaded; }));
    }
    // A pause follows the eighth load as well, so one more timer has to fire before the task ends.
    nextPause();
    ASSERT_TRUE(palomet::test::runUntil([&] { return !p.prefetch.isRunning(); }));
    QStringList expectedKeys;
    for (const QUrl &url : expected)
        expectedKeys << url.toString();
    EXPECT_EQ(p.source->fetched, expectedKeys);
}

TEST(PMLinkPreviews, PrefetchTextRulesAndSwitches)
{
    // The address stands in the media name, not in a text, so it must not be picked up.
    conversations::Message mediaOnly;
    mediaOnly.add_messageinfo()->mutable_mediacontent()->set_medianame(
        "https://in-a-name.example/");
    const MessageList messages{
        message({"", "second part https://second.example/x"}),
        mediaOnly,
        message({"https://repeat.example/ and again https://repeat.example/"}),
        message({"https://repeat.example/"}),
    };
    // Traced from the newest: the last message gives repeat.example, the one before it only
    // repeats that address twice, the media message gives nothing, and the second part of the
    // oldest gives second.example.
    EXPECT_EQ(PMLinkPreviews::prefetchAddresses(messages),
              (QList<QUrl>{QUrl(QStringLiteral("https://repeat.example/")),
                           QUrl(QStringLiteral("https://second.example/x"))}));

    Previews p;
    p.defaults.setValue(QLatin1String(PreferenceKeys::autoLoadLinkPreviews), false);
    p.previews->prefetch(messages, p.prefetch);
    // Checked without pumping the event loop: with the switch off, the call itself must start no
    // task.
    EXPECT_FALSE(p.prefetch.isRunning());
    // The view may still ask for a preview itself.
    EXPECT_TRUE(await(p.previews->linkMetadata(QUrl(QStringLiteral("https://repeat.example/")))));
    // Back to the registered default, so that only the other switch can stop the next prefetch.
    p.defaults.remove(QLatin1String(PreferenceKeys::autoLoadLinkPreviews));
    p.defaults.setValue(QLatin1String(PreferenceKeys::linkPreviewsEnabled), false);
    p.previews->prefetch(messages, p.prefetch);
    EXPECT_FALSE(p.prefetch.isRunning());
}

TEST(PMLinkPreviews, AnEmptyPrefetchLeavesTheRunningOneAndResetStopsEverything)
{
    Previews p;
    p.source->holding = true;
    p.previews->prefetch({message({"https://a.example/"}), message({"https://b.example/"})},
                         p.prefetch);
    // The held fetch is b.example, the newer message's address; a.example is still waiting in the
    // prefetch.
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->held.size() == 1; }));
    p.previews->prefetch({message({"no address here"})}, p.prefetch);
    EXPECT_TRUE(p.prefetch.isRunning());

    // A newer prefetch replaces the running one; a load already started runs on.
    p.previews->prefetch({message({"https://c.example/"})}, p.prefetch);
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->held.size() == 2; }));
    // a.example is missing because the prefetch that would have reached it was replaced during its
    // first load.
    EXPECT_EQ(p.source->fetched, (QStringList{QStringLiteral("https://b.example/"),
                                              QStringLiteral("https://c.example/")}));

    // Logout: every load is cancelled, nothing is remembered, the prefetch ends.
    p.previews->reset();
    // The slot belongs to the caller, so it is cancelled here in addition to the reset of the
    // previews.
    p.prefetch.cancel();
    ASSERT_TRUE(palomet::test::runUntil([&] { return !p.prefetch.isRunning(); }));
    // Only the flag changes; the gates of the cancelled fetches stay in `held`, and new fetches no
    // longer wait.
    p.source->holding = false;
    EXPECT_TRUE(await(p.previews->linkMetadata(QUrl(QStringLiteral("https://b.example/")))));
    // One fetch before the reset and one after it: the answer came from neither memory nor disk.
    EXPECT_EQ(p.source->fetched.count(QStringLiteral("https://b.example/")), 2);
}

TEST(PMLinkPreviews, PicturesAreKeptAtTheCardsSizeInMemoryAndOnDisk)
{
    Previews p;
    // Scaled to 640 wide, 2400 by 1800 would be 480 high, so the 340 expected below shows that the
    // picture is cropped as well as shrunk.
    p.source->picture = imageOf(QSize(2400, 1800), "png", QStringLiteral("image/png"));
    p.source->icon = imageOf(QSize(512, 512), "png", QStringLiteral("image/png"));
    const QUrl url(QStringLiteral("https://news.example/big"));
    const auto metadata = await(p.previews->linkMetadata(url), 30'000);
    ASSERT_TRUE(metadata);
    // The card's width at twice the pixels, cut to its band; the icon within its square.
    EXPECT_EQ(sizeOf(metadata->image), QSize(640, 340));
    EXPECT_EQ(sizeOf(metadata->icon), QSize(64, 64));
    EXPECT_LT(metadata->image.data.size(), p.source->picture.data.size() / 10);
    await(p.cache->waitForDisk());
    QFile file(p.cache->linkFilePath(PMLinkPreviews::keyOf(url)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(LinkMetadataArchive::unarchive(file.readAll()), metadata);
    file.close();

    // An archive written with the pictures as fetched is read back fitted and rewritten so.
    const QUrl old(QStringLiteral("https://news.example/old"));
    LinkMetadata archived = metadataFor(old.toString(), QStringLiteral("Old"));
    archived.image = p.source->picture;
    const QString oldPath = p.cache->linkFilePath(PMLinkPreviews::keyOf(old));
    {
        QFile oldFile(oldPath);
        // No folder is made here: the open relies on the one created for the first preview's
        // archive.
        ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
        oldFile.write(LinkMetadataArchive::archive(archived));
    }
    const auto reread = await(p.previews->linkMetadata(old), 30'000);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->title, QStringLiteral("Old"));
    EXPECT_EQ(sizeOf(reread->image), QSize(640, 340));
    // Still the single fetch of the first address; the title "Old" likewise shows that the archive
    // answered, since the source would have said "Title of ...".
    EXPECT_EQ(p.source->fetched.size(), 1);
    await(p.cache->waitForDisk());
    EXPECT_LT(QFileInfo(oldPath).size(), p.source->picture.data.size() / 10);
}

TEST(PMLinkPreviews, APictureTooLargeToDecodeWholeIsLeftOutAndThePreviewKept)
{
    Previews p;
    // 17 megapixels of PNG (a few kB on the wire): 68 MiB once decoded whole.
    QImage huge(QSize(4200, 4100), QImage::Format_Mono);
    // QImage leaves new pixels uninitialised. At one bit per pixel the test's own buffer stays
    // near 2 MB: 528 bytes a row times 4100 rows.
    huge.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(huge.save(&buffer, "png"));
    p.source->picture = {bytes, QStringLiteral("image/png")};
    p.source->icon = imageOf(QSize(512, 512), "png", QStringLiteral("image/png"));
    const auto metadata =
        await(p.previews->linkMetadata(QUrl(QStringLiteral("https://x.example/"))));
    ASSERT_TRUE(metadata);
    // The picture and the icon are judged separately: losing one costs neither the other nor the
    // title.
    EXPECT_TRUE(metadata->image.isEmpty());
    EXPECT_EQ(sizeOf(metadata->icon), QSize(64, 64));
    EXPECT_EQ(metadata->title, QStringLiteral("Title of https://x.example/"));
}

TEST(PMLinkPreviews, MemoryHoldsTheRecentPreviewsWithinItsBudgetAndTheArchiveTheRest)
{
    Previews p;
    // A picture small enough to be kept as it came, 120 kB each.
    p.source->picture = imageOf(QSize(200, 200), "bmp", QStringLiteral("image/bmp"));
    const auto address = [](int i) {
        return QUrl(QStringLiteral("https://news.example/%1").arg(i));
    };
    // At about 120 kB each, 80 previews come to some 9.6 MB, more than memory may keep, so the
    // oldest must go.
    constexpr int links = 80;
    for (int i = 0; i < links; ++i)
        ASSERT_TRUE(await(p.previews->linkMetadata(address(i))));
    EXPECT_LE(p.previews->memoryWeight(), PMLinkPreviews::memoryBudgetBytes);
    // The lower bound shows that old entries are dropped only as needed, not all at once when the
    // budget is passed.
    EXPECT_GT(p.previews->memoryWeight(), PMLinkPreviews::memoryBudgetBytes / 2);
    // The newest are at hand; the oldest went to the archive, which serves them without the
    // network.
    EXPECT_TRUE(p.previews->known(address(links - 1)));
    // Checked before the address is requested again below, since that request could bring it back
    // into memory.
    EXPECT_FALSE(p.previews->known(address(0)));
    EXPECT_TRUE(p.previews->isKnown(address(links - 1)));
    EXPECT_FALSE(p.previews->isKnown(address(0)));
    await(p.cache->waitForDisk());
    const auto first = await(p.previews->linkMetadata(address(0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image, p.source->picture);
    // 81 requests but 80 fetches: the last one was served from the archive, with its picture
    // unchanged.
    EXPECT_EQ(p.source->fetched.size(), links);
}

TEST(PMLinkPreviews, PagesAreFetchedAFewAtATimeRowsOnScreenFirst)
{
    Previews p;
    p.source->holding = true;
    const auto address = [](const char *site, int i) {
        return QStringLiteral("https://%1.example/%2").arg(QLatin1String(site)).arg(i);
    };
    using Answer = std::shared_ptr<palomet::test::Outcome<std::optional<LinkMetadata>>>;
    // Keyed by asker, not by address, so two rows showing the same page have separate answers and
    // tokens.
    std::map<QString, Answer> answers;
    std::map<QString, CancellationToken> rows;
    const auto ask = [&](const QString &url, PMLinkPreviews::Need need, const QString &asker) {
        // The token is created on first use and stays in the map, so the test can cancel that one
        // row later.
        answers[asker] = startShared(p.previews->linkMetadata(QUrl(url), need, rows[asker]));
    };
    using Need = PMLinkPreviews::Need;
    for (auto [site, i] : std::vector<std::pair<const char *, int>>{
             {"a", 0}, {"a", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}})
        ask(address(site, i), Need::onScreen, address(site, i));
    // Asked before f/7 on purpose: the later row on screen must still overtake it.
    ask(address("e", 6), Need::prefetch, QStringLiteral("prefetch"));
    ask(address("f", 7), Need::onScreen, address("f", 7));
    // A second row shows a/2, and the first one that asked for it scrolls away.
    ask(address("a", 2), Need::onScreen, QStringLiteral("a/2 again"));
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->fetched.size() == 4; }));
    settleEvents();
    // Four at once, two of site a.
    EXPECT_EQ(p.source->fetched,
              (QStringList{address("a", 0), address("a", 1), address("b", 3), address("c", 4)}));
    // The second asker still wants a/2, so its load must keep its place in the queue.
    rows[address("a", 2)].cancel();
    // The row of d/5 leaves before its turn: it is answered at once and never fetched.
    rows[address("d", 5)].cancel();
    ASSERT_TRUE(palomet::test::runUntil([&] { return answers[address("d", 5)]->done; }));
    EXPECT_FALSE(answers[address("d", 5)]->value.value_or(std::nullopt));

    // Each fetch that ends lets the next in: rows before the prefetch, in the order asked.
    const QStringList next{address("a", 2), address("f", 7), address("e", 6)};
    // Traced: a/0 ends and frees a place for site a, so a/2 starts as the fifth fetch; a/1 ends
    // and f/7 follows as the sixth; b/3 ends and the prefetch e/6 comes last as the seventh.
    for (qsizetype n = 0; n < next.size(); ++n) {
        p.source->finishFirst();
        ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->fetched.size() == 5 + n; }));
        // Lets any further fetch start, so the check below proves that each finished one admits
        // exactly one.
        settleEvents();
        EXPECT_EQ(p.source->fetched.size(), 5 + n);
        EXPECT_EQ(p.source->fetched.last(), next[n]);
    }
    p.source->release();
    ASSERT_TRUE(palomet::test::runUntil([&] {
        return std::all_of(answers.begin(), answers.end(),
                           [](const auto &answer) { return answer.second->done; });
    }));
    EXPECT_TRUE(answers[QStringLiteral("a/2 again")]->value.value_or(std::nullopt));
    EXPECT_FALSE(p.source->fetched.contains(address("d", 5)));
    EXPECT_EQ(p.previews->queue().peakInFlight(), 4);
    // No load may stay registered once its askers are answered, the cancelled ones included.
    EXPECT_EQ(p.previews->loadCount(), 0);

    // Back on screen, the row that left gets its preview.
    EXPECT_TRUE(await(p.previews->linkMetadata(QUrl(address("d", 5)))));
}

TEST(PMLinkPreviews, APreviewThatEndsAfterTheCacheWasClearedLeavesNothingOnDisk)
{
    Previews p;
    p.source->holding = true;
    const QUrl url(QStringLiteral("https://example.com/late"));
    auto answer = startShared(p.previews->linkMetadata(url));
    ASSERT_TRUE(palomet::test::runUntil([&] { return p.source->held.size() == 1; }));
    // The session ended (its cache emptied) while the page was on its way.
    await(p.cache->clear());
    p.source->release();
    ASSERT_TRUE(palomet::test::runUntil([&] { return answer->done; }));
    // Gives a late write the time to land, so that the missing folder below means something.
    await(p.cache->waitForDisk());
    // Not even the cache's root folder may be created again by the late answer.
    EXPECT_FALSE(QFileInfo::exists(p.cache->rootPath()));
    EXPECT_FALSE(await(p.cache->loadLinkMetadata(PMLinkPreviews::keyOf(url))));

    // The next session's previews are stored as before.
    const QUrl next(QStringLiteral("https://example.com/next"));
    // Clearing must shut out only the load that began before it, not the store's later writes.
    ASSERT_TRUE(await(p.previews->linkMetadata(next)));
    await(p.cache->waitForDisk());
    EXPECT_TRUE(QFileInfo::exists(p.cache->linkFilePath(PMLinkPreviews::keyOf(next))));
}
