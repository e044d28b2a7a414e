// The row-by-row replacement of a list model against arbitrary before and after lists: the rows
// always end equal to the new list, the view's model tester sees only consistent changes, and a
// page of older rows above a long list arrives as one insertion.
#include "ConversationFixtures.h"

#include "MessageListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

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
