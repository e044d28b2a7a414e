// The row-by-row replacement of a list model against arbitrary before and after lists: the rows
// always end equal to the new list, the view's model tester sees only consistent changes, and a
// page of older rows above a long list arrives as one insertion.
#include "ConversationFixtures.h"

#include "MessageListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace palomet {
namespace {

using test::idsOf;
using test::messageRecord;

TEST(RowListModelTest, AnyListBecomesAnyOtherRowByRow)
{
    std::mt19937 random(1414);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int round = 0; round < 200; ++round) {
        // Few distinct identifiers, so that keys repeat, move, vanish and come back; now and
        // then a row without any identifier, which is never matched.
        MessageList next;
        const int size = int(random() % 12);
        for (int i = 0; i < size; ++i) {
            const int id = int(random() % 10);
            next.push_back(messageRecord("c", id == 9 ? "" : "m" + std::to_string(id),
                                         std::int64_t(random() % 3),
                                         "v" + std::to_string(random() % 2)));
        }
        model.replaceAll(next);
        ASSERT_EQ(model.count(), int(next.size()));
        for (int i = 0; i < model.count(); ++i) {
            ASSERT_EQ(model.at(i).SerializeAsString(), next[std::size_t(i)].SerializeAsString())
                << "round " << round << " row " << i;
        }
    }
}

// Finding a row by its key goes through a hash kept beside the rows: whatever single-row change
// or whole replacement comes, it finds the first row with the key, as a search of the rows would.
TEST(RowListModelTest, RowsAreFoundByKeyThroughEveryKindOfChange)
{
    std::mt19937 random(29);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto record = [&random](int id) {
        return messageRecord("c", "m" + std::to_string(id), std::int64_t(random() % 5),
                             "v" + std::to_string(random() % 3));
    };
    for (int round = 0; round < 2000; ++round) {
        const int row = model.count() > 0 ? int(random() % std::uint32_t(model.count())) : 0;
        const int other = model.count() > 0 ? int(random() % std::uint32_t(model.count())) : 0;
        const int id = int(random() % 12);
        switch (random() % 6) {
        case 0:
            model.insertAt(row, record(id));
            break;
        case 1:
            model.placeAt(row, record(id));
            break;
        case 2:
            if (model.count() > 0)
                model.moveRowTo(row, other, record(id)); // the moved row may change its key
            break;
        case 3:
            model.removeAt(row);
            break;
        case 4:
            if (model.count() > 0)
                model.setAt(row, record(id));
            break;
        default: {
            MessageList next = model.rows().toVector();
            std::shuffle(next.begin(), next.end(), random);
            next.resize(std::min<std::size_t>(next.size(), random() % 10));
            next.push_back(record(id));
            model.replaceAll(next);
        }
        }
        for (int key = 0; key < 12; ++key) {
            const std::string id = "m" + std::to_string(key);
            int expected = -1;
            for (int i = 0; i < model.count() && expected < 0; ++i) {
                if (model.at(i).messageid() == id)
                    expected = i;
            }
            ASSERT_EQ(model.indexOfKey(MessageListModel::messageKey(messageRecord("c", id, 0))),
                      expected)
                << "round " << round << " key " << key;
        }
    }
}

// A message is found by its message identifier or its temporary identifier through indexes kept
// beside the rows. Through every kind of change (an arrival, an echo that keeps the temporary
// identifier under a new message identifier, a removal, a reload of the whole list, an emptied
// list), both lookups give the row that a search of the rows gives.
TEST(RowListModelTest, MessagesAreFoundByEitherIdentifierThroughEveryKindOfChange)
{
    std::mt19937 random(77);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Few identifiers, some empty, so that they repeat across rows and across the two kinds.
    const auto anyID = [&random](const char *prefix) {
        const int n = int(random() % 7);
        return n == 0 ? std::string() : prefix + std::to_string(n);
    };
    const auto record = [&]() {
        std::string tmpID = anyID("t");
        // An optimistic copy carries its temporary identifier as its message identifier too.
        std::string messageID = random() % 4 == 0 ? tmpID : anyID("m");
        return messageRecord("c", messageID, std::int64_t(random() % 5), "", tmpID);
    };
    for (int round = 0; round < 3000; ++round) {
        const int row = model.count() > 0 ? int(random() % std::uint32_t(model.count())) : 0;
        const int other = model.count() > 0 ? int(random() % std::uint32_t(model.count())) : 0;
        switch (random() % 8) {
        case 0:
        case 1:
            model.insertAt(row, record());
            break;
        case 2:
            if (model.count() > 0) {
                // The phone's echo: same temporary identifier, its own message identifier.
                conversations::Message echo = model.at(row);
                echo.set_messageid(anyID("m"));
                model.moveRowTo(row, other, echo);
            }
            break;
        case 3:
            model.removeAt(row);
            break;
        case 4:
            if (model.count() > 0)
                model.setAt(row, record());
            break;
        case 5:
            model.placeAt(row, record());
            break;
        case 6: {
            MessageList next = model.rows().toVector();
            std::shuffle(next.begin(), next.end(), random);
            next.resize(std::min<std::size_t>(next.size(), random() % 12));
            next.push_back(record());
            model.replaceAll(next);
            break;
        }
        default:
            if (random() % 20 == 0)
                model.clear();
        }
        const MessageListModel::Rows rows = model.rows();
        for (int n = 0; n < 7; ++n) {
            for (const char *prefix : {"m", "t"}) {
                const std::string id = n == 0 ? std::string() : prefix + std::to_string(n);
                for (const bool asTmpID : {false, true}) {
                    const conversations::Message probe = asTmpID
                                                             ? messageRecord("c", "", 0, "", id)
                                                             : messageRecord("c", id, 0, "", id);
                    ASSERT_EQ(model.indexOfMessage(probe), int(indexOfSameMessage(rows, probe)))
                        << "round " << round << " id " << id << " tmp " << asTmpID;
                }
                const auto first = std::find_if(rows.begin(), rows.end(), [&](const auto &m) {
                    return !id.empty() && (m.messageid() == id || m.tmpid() == id);
                });
                ASSERT_EQ(model.indexOfIdentifier(id),
                          first == rows.end() ? -1 : int(first - rows.begin()))
                    << "round " << round << " id " << id;
            }
        }
    }
}

// The rows sit behind pointers and each is looked for from where it last stood, which goes stale
// as other rows move past it. In a long list where rows keep jumping from far down to the top (and
// now and then back down, in and out), every row is still found by its key where it stands, a
// removed one is not found, and an index a view holds stays on its row.
TEST(RowListModelTest, RowsMovedAcrossALongListAreFoundAndKeepTheirIndexes)
{
    std::mt19937 random(4242);
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    MessageList start;
    for (int i = 0; i < 3000; ++i)
        start.push_back(messageRecord("c", "m" + std::to_string(i), i));
    model.replaceAll(start);
    std::vector<std::pair<std::string, QPersistentModelIndex>> held;
    for (const int row : {0, 1, 1500, 2998, 2999})
        held.emplace_back(model.at(row).messageid(), QPersistentModelIndex(model.index(row)));

    int added = 3000;
    for (int round = 0; round < 4000; ++round) {
        const auto anyRow = [&] { return int(random() % std::uint32_t(model.count())); };
        const std::string version = "v" + std::to_string(round);
        switch (random() % 10) {
        case 0:
            model.insertAt(0, messageRecord("c", "m" + std::to_string(added++), round));
            break;
        case 1: {
            const int row = anyRow();
            const QString key = MessageListModel::messageKey(model.at(row));
            model.removeAt(row);
            ASSERT_EQ(model.indexOfKey(key), -1) << "round " << round;
            break;
        }
        case 2: {
            const int from = anyRow();
            conversations::Message record = model.at(from);
            record.set_tmpid(version); // a new key for the row it keeps
            model.moveRowTo(from, model.count() - 1, record);
            break;
        }
        default: {
            const int from = anyRow();
            conversations::Message record = model.at(from);
            record.add_messageinfo()->mutable_messagecontent()->set_content(version);
            model.moveRowTo(from, 0, record);
        }
        }
        for (const auto &[id, index] : held) {
            if (!index.isValid())
                continue; // its row was removed
            ASSERT_EQ(model.at(index.row()).messageid(), id) << "round " << round;
            ASSERT_EQ(model.indexOfKey(MessageListModel::messageKey(model.at(index.row()))),
                      index.row())
                << "round " << round;
        }
        for (int probe = 0; probe < 4; ++probe) {
            const int row = anyRow();
            ASSERT_EQ(model.indexOfKey(MessageListModel::messageKey(model.at(row))), row)
                << "round " << round;
        }
    }
    EXPECT_EQ(model.indexOfKey(QStringLiteral("m:never")), -1);
}

TEST(RowListModelTest, OlderRowsAboveALongListArriveAsOneInsertion)
{
    MessageListModel model;
    MessageList shown;
    for (int i = 100; i < 1100; ++i)
        shown.push_back(messageRecord("c", "m" + std::to_string(i), i));
    model.replaceAll(shown);
    const QPersistentModelIndex kept(model.index(500));

    MessageList next;
    for (int i = 0; i < 100; ++i)
        next.push_back(messageRecord("c", "m" + std::to_string(i), i));
    next.insert(next.end(), shown.begin(), shown.end());
    next[600].add_messageinfo()->mutable_messagecontent()->set_content("edited");
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.replaceAll(next);

    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(moved.size(), 0);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(kept.row(), 600);
    EXPECT_EQ(idsOf(model.rows()), idsOf(next));
}

} // namespace
} // namespace palomet
