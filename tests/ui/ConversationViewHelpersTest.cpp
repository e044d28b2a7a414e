// The conversation view's C++ helpers: the rows its list shows, the bubble outline, the
// recent-photos items and picks, and the contact search.

#include "conversations/ContactSuggestionSearch.h"
#include "conversations/ConversationMessagesModel.h"
#include "conversations/MessageBubbleShape.h"
#include "conversations/MessageRules.h"
#include "conversations/RecentMediaIndex.h"
#include "conversations/RecentPhotosModel.h"
#include "conversations/RoundedImage.h"

#include "ContactsProvider.h"
#include "MessageListModel.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace palomet::ui {
namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

conversations::Message message(const std::string &id, int status, bool fromMe,
                               const std::string &text = "text")
{
    conversations::Message m;
    m.set_messageid(id);
    m.mutable_messagestatus()->set_status(conversations::MessageStatusType(status));
    m.set_participantid(fromMe ? "" : "p-" + id);
    if (fromMe || id != "anon") {
        auto *sender = m.mutable_senderparticipant();
        sender->set_isme(fromMe);
    }
    if (!text.empty())
        m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

QStringList shownIDs(const ConversationMessagesModel &rows)
{
    QStringList ids;
    for (int i = 0; i < rows.rowCount(); ++i)
        ids.append(
            rows.data(rows.index(i, 0), ConversationMessagesModel::MessageIDRole).toString());
    return ids;
}

QVariant role(const ConversationMessagesModel &rows, const QString &id, int role)
{
    return rows.data(rows.index(rows.rowOfMessage(id), 0), role);
}

TEST(ConversationMessagesModelTest, ShowsVisibleMessagesNewestFirstAndFollowsTheListChangeByChange)
{
    MessageListModel source;
    source.replaceAll({message("a", 100, false), message("b", 1, true), message("t", 200, false),
                       message("d", 300, false), message("u", 275, true)});
    ConversationMessagesModel rows;
    rows.setMessages(&source);
    // Tombstones (200-299, named or not) are hidden; a deleted message stays.
    EXPECT_EQ(shownIDs(rows), (QStringList{"d", "b", "a"}));
    // The user's last message is looked for among hidden ones too: "u" is a tombstone, so no
    // shown row carries the status line.
    EXPECT_EQ(rows.lastOutgoingMessageID(), QStringLiteral("u"));
    EXPECT_FALSE(role(rows, "b", ConversationMessagesModel::IsLastOutgoingRole).toBool());

    // A new message arrives at the end (row 0 here); the status line moves to it.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    auto list = source.rows().toVector();
    list.push_back(message("e", 2, true));
    source.replaceAll(list);
    EXPECT_EQ(shownIDs(rows), (QStringList{"e", "d", "b", "a"}));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_TRUE(role(rows, "e", ConversationMessagesModel::IsLastOutgoingRole).toBool());
    EXPECT_EQ(role(rows, "e", ConversationMessagesModel::StatusTextRole).toString(),
              QStringLiteral("Delivered"));

    // An older page lands in front of the list (at the bottom of the rows).
    list.insert(list.begin(), message("z", 100, false));
    source.replaceAll(list);
    EXPECT_EQ(shownIDs(rows), (QStringList{"e", "d", "b", "a", "z"}));

    // A tombstone that becomes a normal message shows; a deletion from the list goes.
    list[3].mutable_messagestatus()->set_status(conversations::INCOMING_COMPLETE);
    list.erase(list.begin() + 2);
    source.replaceAll(list);
    EXPECT_EQ(shownIDs(rows), (QStringList{"e", "d", "t", "a", "z"}));
    EXPECT_EQ(rows.count(), 5);
}

// The rows follow every kind of change of the message list as the same kind of change: a moved
// message stays a moved row (a layout change would make the list build every delegate again and
// lose the reader's place), and the rows always equal the visible messages newest first.
TEST(ConversationMessagesModelTest, EveryChangeOfTheListIsPassedOnAsTheSameKindOfChange)
{
    MessageListModel source;
    ConversationMessagesModel rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    rows.setMessages(&source);
    QSignalSpy layouts(&rows, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&rows, &QAbstractItemModel::rowsMoved);

    std::mt19937 random(39);
    int next = 0;
    const auto expected = [&source]() {
        QStringList ids;
        for (int i = source.count() - 1; i >= 0; --i) {
            const auto &m = source.at(i);
            if (!isHiddenMessageStatus(int(m.messagestatus().status())))
                ids.append(QString::fromStdString(m.messageid()));
        }
        return ids;
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int count = source.count();
        const int roll = int(random() % 10);
        if (count < 3 || roll < 4) {
            const bool hidden = random() % 4 == 0;
            source.insertAt(int(random() % std::uint32_t(count + 1)),
                            message("m" + std::to_string(next++), hidden ? 200 : 100, false));
        } else if (roll < 7) {
            const int from = int(random() % std::uint32_t(count));
            const int to = int(random() % std::uint32_t(count));
            source.moveRowTo(from, to, source.at(from));
        } else if (roll < 9) {
            // A status change: a message may turn into a tombstone or back.
            const int at = int(random() % std::uint32_t(count));
            conversations::Message changed = source.at(at);
            const bool hidden = isHiddenMessageStatus(int(changed.messagestatus().status()));
            changed.mutable_messagestatus()->set_status(
                hidden ? conversations::INCOMING_COMPLETE : conversations::MessageStatusType(200));
            source.setAt(at, changed);
        } else {
            source.removeAt(int(random() % std::uint32_t(count)));
        }
        ASSERT_EQ(shownIDs(rows), expected());
        for (int i = 0; i < rows.rowCount(); ++i)
            ASSERT_EQ(rows.messageIDAt(i), shownIDs(rows).at(i));
    }
    EXPECT_EQ(layouts.size(), 0);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_GT(moves.size(), 0);
}

// A message with thousands of attachments shows the first hundred and a line for the rest.
TEST(ConversationMessagesModelTest, AttachmentsPastTheFirstHundredAreCountedInALine)
{
    const auto withAttachments = [](const std::string &id, int count) {
        conversations::Message m = message(id, 100, false);
        for (int i = 0; i < count; ++i) {
            auto *media = m.add_messageinfo()->mutable_mediacontent();
            media->set_mediaid(id + "-media-" + std::to_string(i));
            media->set_mimetype(i % 2 ? "image/jpeg" : "application/pdf");
        }
        return m;
    };
    MessageListModel source;
    source.replaceAll({withAttachments("few", 3), withAttachments("hundred", 100),
                       withAttachments("many", 10000)});
    ConversationMessagesModel rows;
    rows.setMessages(&source);
    const struct
    {
        const char *id;
        int shown;
        QString more;
    } cases[] = {
        {"few", 3, QString()},
        {"hundred", 100, QString()},
        {"many", 100, QStringLiteral("and %1 more").arg(QLocale().toString(9900))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QVariantList items =
            role(rows, c.id, ConversationMessagesModel::MediaItemsRole).toList();
        ASSERT_EQ(items.size(), c.shown);
        EXPECT_EQ(items.last().toMap().value("id").toString(),
                  QStringLiteral("media:%1-media-%2").arg(QLatin1String(c.id)).arg(c.shown - 1));
        EXPECT_EQ(role(rows, c.id, ConversationMessagesModel::MoreMediaTextRole).toString(),
                  c.more);
    }
    // The view names only the attachments it shows.
    EXPECT_NE(rows.findMedia("many", "media:many-media-99"), nullptr);
    EXPECT_EQ(rows.findMedia("many", "media:many-media-100"), nullptr);
}

TEST(ConversationMessagesModelTest, RowRolesComeFromTheMessage)
{
    conversations::Message group = message("g", 100, false, "");
    group.mutable_senderparticipant()->set_fullname("Alice Smith");
    group.add_messageinfo(); // no data
    group.add_messageinfo()->mutable_messagecontent()->set_content("");
    group.add_messageinfo()->mutable_messagecontent()->set_content("See https://example.com/a");
    group.add_messageinfo()->mutable_messagecontent()->set_content("ignored");
    auto *media = group.add_messageinfo();
    media->set_actionmessageid("part-1");
    media->mutable_mediacontent()->set_mimetype("audio/mp4");
    media->mutable_mediacontent()->set_size(2048);
    auto *reaction = group.add_reactions();
    reaction->mutable_data()->set_unicode("👍");
    reaction->add_participantids("1");
    reaction->add_participantids("2");

    conversations::Message anonymous = message("anon", 100, false);
    MessageListModel source;
    source.replaceAll({group, anonymous});
    ConversationMessagesModel rows;
    rows.setMessages(&source);

    EXPECT_EQ(role(rows, "g", ConversationMessagesModel::PrimaryTextRole).toString(),
              QStringLiteral("See https://example.com/a"));
    EXPECT_EQ(role(rows, "g", ConversationMessagesModel::FirstWebURLRole).toString(),
              QStringLiteral("https://example.com/a"));
    EXPECT_EQ(role(rows, "g", ConversationMessagesModel::SenderLabelRole).toString(),
              QStringLiteral("Alice Smith"));
    // No sender participant: no sender line, whatever the participant identifier says.
    EXPECT_EQ(role(rows, "anon", ConversationMessagesModel::SenderLabelRole).toString(), QString());
    const QVariantList items = role(rows, "g", ConversationMessagesModel::MediaItemsRole).toList();
    ASSERT_EQ(items.size(), 1);
    const QVariantMap item = items.first().toMap();
    EXPECT_EQ(item.value("id").toString(), QStringLiteral("part:part-1"));
    EXPECT_FALSE(item.value("isImage").toBool());
    EXPECT_EQ(item.value("icon").toString(), QStringLiteral("waveform"));
    EXPECT_TRUE(item.value("detail").toString().startsWith(QStringLiteral("audio/mp4  ")));
    ASSERT_NE(rows.findMedia("g", "part:part-1"), nullptr);
    EXPECT_EQ(rows.findMedia("g", "media:none"), nullptr);
    const QVariantList reactions =
        role(rows, "g", ConversationMessagesModel::ReactionsRole).toList();
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions.first().toMap().value("key").toString(), QStringLiteral("0|👍|2"));
    EXPECT_EQ(reactions.first().toMap().value("countText").toString(), QStringLiteral("2"));

    // The application model's names take the place of the plain ones once it is wired in.
    rows.setNameResolver([](const conversations::Participant &) { return QStringLiteral("Ally"); });
    EXPECT_EQ(role(rows, "g", ConversationMessagesModel::SenderLabelRole).toString(),
              QStringLiteral("Ally"));
}

TEST(MessageBubbleShapeTest, TheTailSitsOnTheSenderSideAndOnlyItReachesTheBottom)
{
    const QRectF rect(0, 0, 200, 60);
    for (const bool outgoing : {true, false}) {
        const QPainterPath path = messageBubblePath(rect, outgoing);
        const QRectF bounds = path.boundingRect();
        EXPECT_NEAR(bounds.bottom(), 60, 0.5) << outgoing;
        EXPECT_NEAR(bounds.top(), 0, 0.01);
        // The tail tip is in the bottom corner of the sender's side; the other bottom corner is
        // rounded and above the bottom edge by 2.
        const QPointF tip = outgoing ? QPointF(199.5, 59.5) : QPointF(0.5, 59.5);
        const QPointF otherCorner = outgoing ? QPointF(1, 57) : QPointF(199, 57);
        EXPECT_TRUE(path.contains(tip) || path.intersects(QRectF(tip, QSizeF(0.6, 0.6))))
            << outgoing;
        EXPECT_FALSE(path.contains(otherCorner)) << outgoing;
        // The body leaves 6 points for the tail.
        EXPECT_FALSE(path.contains(outgoing ? QPointF(197, 20) : QPointF(3, 20))) << outgoing;
        EXPECT_TRUE(path.contains(QPointF(100, 30)));
    }
    // Insetting moves every edge in.
    const QRectF inset = messageBubblePath(rect, true, 5).boundingRect();
    EXPECT_NEAR(inset.left(), 5, 0.01);
    EXPECT_NEAR(inset.top(), 5, 0.01);
}

// A picture in a rounded card: it fills the card, keeps its middle when the proportions differ,
// and leaves the rounded corners to what lies behind.
TEST(RoundedImageTest, FillsTheTargetCropsToTheMiddleAndRoundsOnlyTheCornersAsked)
{
    // Wide: red | green | blue thirds.
    QImage picture(300, 100, QImage::Format_RGB32);
    QPainter stripes(&picture);
    stripes.fillRect(0, 0, 100, 100, Qt::red);
    stripes.fillRect(100, 0, 100, 100, Qt::green);
    stripes.fillRect(200, 0, 100, 100, Qt::blue);
    stripes.end();

    QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    RoundedImage::paintPicture(&painter, picture, QRectF(0, 0, 100, 100), 20, 0);
    painter.end();
    // A square target shows the middle third, edge to edge.
    EXPECT_EQ(canvas.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(50, 1), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(1, 50), QColor(Qt::green));
    // Top corners rounded, bottom ones square.
    EXPECT_EQ(canvas.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(98, 1).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(1, 98), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(98, 98), QColor(Qt::green));

    // A radius larger than the target allows is held to a half side.
    const QRectF small(0, 0, 40, 10);
    EXPECT_EQ(roundedPicturePath(small, 50, 50).boundingRect(), small);
}

TEST(RoundedImageTest, LoadsDataAndFileAddressesWithinTheBoundAndFailsOnOtherBytes)
{
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    const QUrl data(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    EXPECT_EQ(RoundedImage::load(data, QSize(200, 0)).size(), QSize(200, 100));
    EXPECT_EQ(RoundedImage::load(QUrl::fromLocalFile(path), QSize()).size(), QSize(400, 200));
    EXPECT_TRUE(
        RoundedImage::load(QUrl(QStringLiteral("data:image/png;base64,bm90IGEgcG5n")), QSize())
            .isNull());
    EXPECT_TRUE(
        RoundedImage::load(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.png"))), QSize())
            .isNull());
    EXPECT_TRUE(RoundedImage::load(QUrl(QStringLiteral("data:nocomma")), QSize()).isNull());

    // As an item: loading, then ready with the decoded size as its implicit size; a new address
    // starts over, and bytes that are no picture end in the error status.
    // As QML makes it: properties first, then the completion.
    struct MadeByQml : RoundedImage
    {
        using RoundedImage::classBegin;
        using RoundedImage::componentComplete;
    } item;
    item.classBegin();
    item.setSource(data);
    item.setSourceSize(QSize(100, 0));
    item.componentComplete();
    EXPECT_EQ(item.status(), RoundedImage::Loading);
    ASSERT_TRUE(waitFor([&] { return item.status() == RoundedImage::Ready; }));
    EXPECT_EQ(QSizeF(item.implicitWidth(), item.implicitHeight()), QSizeF(100, 50));
    item.setSource(QUrl(QStringLiteral("data:image/png;base64,bm90IGEgcG5n")));
    EXPECT_EQ(item.status(), RoundedImage::Loading);
    EXPECT_EQ(item.implicitWidth(), 0);
    ASSERT_TRUE(waitFor([&] { return item.status() == RoundedImage::Error; }));
    item.setSource(QUrl());
    EXPECT_EQ(item.status(), RoundedImage::Null);
}

TEST(RecentPhotosModelTest, ListsImagesAndVideosAndPicksCopyTheFileUnchanged)
{
    QTemporaryDir pictures;
    QTemporaryDir temp;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(pictures.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("IMG_0001.HEIC"), "heic bytes");
    write(QStringLiteral("clip.mp4"), "not really a video");
    write(QStringLiteral("notes.txt"), "not media");

    RecentPhotosModel photos;
    photos.setFolder(pictures.path());
    photos.setExportDirectory(temp.filePath(QStringLiteral("photo-picks")));
    QSignalSpy picked(&photos, &RecentPhotosModel::picked);
    QSignalSpy unreadable(&photos, &RecentPhotosModel::unreadablePicked);
    photos.refresh();
    ASSERT_TRUE(waitFor([&] { return photos.status() == RecentPhotosModel::Status::Authorized; }));
    ASSERT_EQ(photos.count(), 2);

    // Each pick makes a new file with the item's own bytes and name, in a folder of its own (the
    // name is what the recipient and the conversation list show); a video stays a video. A
    // picture this computer cannot decode goes only when the user sends it anyway.
    for (int row = 0; row < 2; ++row) {
        const QString path = photos.index(row).data(RecentPhotosModel::PathRole).toString();
        const bool isVideo = photos.index(row).data(RecentPhotosModel::IsVideoRole).toBool();
        const qsizetype asked = unreadable.size();
        photos.pick(row);
        photos.pick(row);
        if (isVideo)
            continue;
        ASSERT_TRUE(waitFor([&] { return unreadable.size() == asked + 2; }));
        EXPECT_EQ(unreadable.last(), (QList<QVariant>{path, QStringLiteral("IMG_0001.HEIC")}));
        photos.pickAnyway(path);
        photos.pickAnyway(path);
    }
    ASSERT_TRUE(waitFor([&] { return picked.size() == 4; }));
    QStringList names;
    for (const QList<QVariant> &call : picked) {
        const QString path = call.at(0).toUrl().toLocalFile();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (QFileInfo(path).fileName() == QStringLiteral("IMG_0001.HEIC"))
            EXPECT_EQ(bytes, QByteArray("heic bytes"));
        else
            EXPECT_TRUE(QFileInfo(path).fileName() == QStringLiteral("clip.mp4") &&
                        bytes == QByteArray("not really a video"))
                << path.toStdString();
        EXPECT_TRUE(
            QFileInfo(QFileInfo(path).path()).fileName().startsWith(QStringLiteral("pick-")));
        EXPECT_EQ(QFileInfo(QFileInfo(path).path()).path(), photos.exportDirectory());
        names.append(path);
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 4);
    // The copies are the user's alone, in folders of the user's alone.
    for (const QString &path : names) {
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << path.toStdString();
        EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, 0);
    }
    EXPECT_EQ(QFileInfo(photos.exportDirectory()).permissions() & 0x0077, 0);

    // A folder that cannot be read counts as refused access.
    RecentPhotosModel missing;
    missing.setFolder(pictures.filePath(QStringLiteral("nowhere")));
    missing.refresh();
    ASSERT_TRUE(waitFor([&] { return missing.status() == RecentPhotosModel::Status::Denied; }));
    EXPECT_EQ(missing.count(), 0);
}

// A picture that does not decode (damaged here) is not copied on a pick: the grid is told, with
// its name, and only pickAnyway() sends it; what the grid does not list is never copied.
TEST(RecentPhotosModelTest, APictureThatDoesNotDecodeGoesOnlyWhenSentAnyway)
{
    QTemporaryDir pictures;
    QTemporaryDir temp;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool readable;
    } files[] = {
        {"lake.png", png, true},
        {"cut off.png", png.left(png.size() / 2), false},
        {"noise.jpg", QByteArray(4096, '\x5a'), false},
    };
    for (const auto &f : files) {
        QFile file(pictures.filePath(QString::fromUtf8(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.bytes);
    }
    RecentPhotosModel photos;
    photos.setFolder(pictures.path());
    photos.setExportDirectory(temp.filePath(QStringLiteral("photo-picks")));
    QSignalSpy picked(&photos, &RecentPhotosModel::picked);
    QSignalSpy unreadable(&photos, &RecentPhotosModel::unreadablePicked);
    photos.refresh();
    ASSERT_TRUE(waitFor([&] { return photos.count() == 3; }));
    for (int row = 0; row < photos.count(); ++row) {
        const QString name = photos.index(row).data(RecentPhotosModel::FileNameRole).toString();
        const auto file = std::find_if(std::begin(files), std::end(files), [&](const auto &f) {
            return name == QString::fromUtf8(f.name);
        });
        ASSERT_NE(file, std::end(files)) << name.toStdString();
        SCOPED_TRACE(file->name);
        EXPECT_EQ(RecentPhotosModel::isReadablePicture(pictures.filePath(name)), file->readable);
        const qsizetype before = picked.size() + unreadable.size();
        photos.pick(row);
        ASSERT_TRUE(waitFor([&] { return picked.size() + unreadable.size() == before + 1; }));
        if (file->readable)
            continue;
        EXPECT_EQ(unreadable.last().at(1).toString(), name);
        photos.pickAnyway(unreadable.last().at(0).toString());
        ASSERT_TRUE(waitFor([&] { return picked.size() + unreadable.size() == before + 2; }));
        EXPECT_EQ(picked.last().at(0).toUrl().fileName(), name);
    }
    EXPECT_EQ(picked.size(), 3);
    EXPECT_EQ(unreadable.size(), 2);
    // Refused at once, nothing started.
    const qsizetype watchers = photos.findChildren<QFutureWatcherBase *>().size();
    photos.pickAnyway(temp.filePath(QStringLiteral("elsewhere.jpg")));
    EXPECT_EQ(photos.findChildren<QFutureWatcherBase *>().size(), watchers);
    EXPECT_EQ(picked.size(), 3);
}

// The grid is made anew at every opening: the second one shows the last listing at once (no
// "Requesting photo access..." in between), and a change of the folder shows once the check in
// the background has found it.
TEST(RecentPhotosModelTest, AnotherOpeningShowsTheLastListingAtOnceAndThenFollowsChanges)
{
    QTemporaryDir pictures;
    const auto write = [&](const QString &name) {
        QDir().mkpath(QFileInfo(pictures.filePath(name)).path());
        QFile file(pictures.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    write(QStringLiteral("a.png"));
    write(QStringLiteral("trip/b.jpg"));
    const auto paths = [](const RecentPhotosModel &photos) {
        QStringList names;
        for (int row = 0; row < photos.count(); ++row)
            names << QFileInfo(photos.index(row).data(RecentPhotosModel::PathRole).toString())
                         .fileName();
        names.sort();
        return names;
    };

    {
        RecentPhotosModel first;
        first.setFolder(pictures.path());
        first.refresh();
        EXPECT_EQ(first.status(), RecentPhotosModel::Status::Requesting);
        ASSERT_TRUE(
            waitFor([&] { return first.status() == RecentPhotosModel::Status::Authorized; }));
        EXPECT_EQ(paths(first), (QStringList{"a.png", "b.jpg"}));
    }

    write(QStringLiteral("trip/c.jpg"));
    QFile::remove(pictures.filePath(QStringLiteral("a.png")));
    RecentPhotosModel second;
    second.setFolder(pictures.path());
    QSignalSpy reset(&second, &QAbstractItemModel::modelReset);
    second.refresh();
    EXPECT_EQ(second.status(), RecentPhotosModel::Status::Authorized);
    EXPECT_EQ(paths(second), (QStringList{"a.png", "b.jpg"}));
    ASSERT_TRUE(waitFor([&] { return paths(second) == QStringList{"b.jpg", "c.jpg"}; }));

    // Nothing changed: the same items stay, without a reset of the grid.
    reset.clear();
    RecentMediaIndex *index = RecentMediaIndex::forFolder(pictures.path());
    second.refresh();
    ASSERT_TRUE(waitFor([&] { return !index->isRefreshing(); }));
    EXPECT_EQ(paths(second), (QStringList{"b.jpg", "c.jpg"}));
    EXPECT_TRUE(reset.isEmpty());
}

class FixedContacts : public ContactsProvider
{
public:
    AuthorizationStatus status = AuthorizationStatus::authorized;
    QList<Contact> contacts;
    AuthorizationStatus authorizationStatus() const override { return status; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    QList<Contact> allContacts() const override { return contacts; }
};

TEST(ContactSuggestionSearchTest, SearchesWithAccessAndPublishesOnlyTheNewestSearch)
{
    auto contacts = std::make_shared<FixedContacts>();
    contacts->contacts = {{"Anna", "Berg", {"+1 (415) 555-0100", "+1 415 555 0199"}},
                          {"Ben", "Ames", {"+44 20 7946 0000"}}};
    ContactSuggestionSearch search;
    search.setProvider(contacts.get());
    search.update(QStringLiteral("anna"));
    EXPECT_TRUE(search.suggestions().isEmpty()); // no access checked yet

    search.checkAccess();
    ASSERT_TRUE(search.authorized());
    QSignalSpy finished(&search, &ContactSuggestionSearch::searchFinished);
    search.update(QStringLiteral("anna"));
    search.update(QStringLiteral("  415 555 01 "));
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(finished.size(), 1);
    ASSERT_EQ(search.suggestions().size(), 2);
    EXPECT_EQ(search.suggestions().at(0).toMap().value("phone").toString(),
              QStringLiteral("+1 (415) 555-0100"));

    // A blank text clears at once.
    search.update(QStringLiteral("   "));
    EXPECT_TRUE(search.suggestions().isEmpty());

    // Not yet asked: the question is asked, and access follows the answer.
    auto undecided = std::make_shared<FixedContacts>();
    undecided->status = ContactsProvider::AuthorizationStatus::notDetermined;
    ContactSuggestionSearch asking;
    asking.setProvider(undecided.get());
    asking.checkAccess();
    ASSERT_TRUE(waitFor([&] { return asking.authorized(); }));
}

// An address book whose full read waits at a gate, and that notes the thread it ends on.
class GatedContacts : public ContactsProvider
{
public:
    GatedContacts(std::shared_ptr<QSemaphore> gate, std::shared_ptr<std::atomic<QThread *>> endedOn)
        : m_gate(std::move(gate)), m_endedOn(std::move(endedOn))
    {}
    ~GatedContacts() override { m_endedOn->store(QThread::currentThread()); }
    AuthorizationStatus authorizationStatus() const override
    {
        return AuthorizationStatus::authorized;
    }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    QList<Contact> allContacts() const override
    {
        m_gate->acquire();
        return m_contacts;
    }

private:
    std::shared_ptr<QSemaphore> m_gate;
    std::shared_ptr<std::atomic<QThread *>> m_endedOn;
    QList<Contact> m_contacts{{"Anna", "Berg", {"+1 (415) 555-0100"}}};
};

TEST(ContactSuggestionSearchTest, ARunningSearchKeepsTheProviderUntilItEnds)
{
    auto gate = std::make_shared<QSemaphore>();
    auto endedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    auto provider = std::make_shared<GatedContacts>(gate, endedOn);
    const std::weak_ptr<GatedContacts> watched = provider;
    auto search = std::make_unique<ContactSuggestionSearch>();
    search->setProvider(provider.get());
    search->checkAccess();
    ASSERT_TRUE(search->authorized());
    // The search reads the address book on its thread, held at the gate; the view and then
    // the session with its provider go meanwhile.
    search->update(QStringLiteral("anna"));
    search.reset();
    provider.reset();
    EXPECT_FALSE(watched.expired());

    // The search ends with its read, and the provider goes after it, on its own thread.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return watched.expired(); }));
    EXPECT_EQ(endedOn->load(), QThread::currentThread());
}

} // namespace
} // namespace palomet::ui
