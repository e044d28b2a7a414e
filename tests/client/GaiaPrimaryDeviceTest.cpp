/*
 * Builds sign-in responses in memory and checks which device is picked from them, in what order,
 * and how an index maps onto that order. answer() fills two separate lists in the response,
 * devices and last-seen records, linked by nothing but the ID text, so the picking code has to
 * join them. The tests then compare either the whole candidate list or the single device at an
 * index.
 */
#include "GaiaPrimaryDevice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace palomet;

namespace {

struct Entry
{
    std::string id;
    int kind = 1; // unknownInt4
    std::uint64_t number = 0;
};
struct Seen
{
    std::string id;
    std::int64_t micros;
};

// mutable_devicedata() runs even when both lists are empty, so the submessage is present then. The
// default response in the no-candidate test lacks it, which makes the two separate cases.
authentication::SignInGaiaResponse answer(const std::vector<Entry> &entries,
                                          const std::vector<Seen> &seen = {})
{
    authentication::SignInGaiaResponse response;
    auto *data = response.mutable_devicedata();
    for (const Entry &e : entries) {
        auto *item = data->add_unknownitems2();
        item->set_destorsourceuuid(e.id);
        item->set_unknownint4(e.kind);
        item->set_unknownbigint7(e.number);
    }
    for (const Seen &s : seen) {
        auto *item = data->add_unknownitems3();
        item->set_destorsourceuuid(s.id);
        item->set_unknowntimestampmicroseconds(s.micros);
    }
    return response;
}

QString chosen(const authentication::SignInGaiaResponse &response, std::int64_t index)
{
    const auto device = chooseGaiaPrimaryDevice(response, index);
    return device ? device->regID : QStringLiteral("<none>");
}

} // namespace

TEST(GaiaPrimaryDeviceTest, NewestFirstAndIndexWrapsBothWays)
{
    // Last-seen times 100, 300 and none, in that order in the list.
    const auto response =
        answer({{"a", 1, 11}, {"b", 1, 22}, {"c", 1, 33}}, {{"a", 100000000}, {"b", 300000000}});
    struct Case
    {
        std::int64_t index;
        const char *id;
    };
    // Sorted, the order is b, a, c. Index -4 wraps to -4 + 6 = 2, so c. INT64_MIN leaves -2 modulo
    // 3, which wraps to 1, so a; its absolute value does not fit an int64, so the wrap cannot work
    // by negating the index.
    const Case cases[] = {{0, "b"},  {1, "a"},  {2, "c"},  {3, "b"},
                          {-1, "c"}, {-3, "b"}, {-4, "c"}, {INT64_MIN, "a"}};
    for (const Case &c : cases)
        EXPECT_EQ(chosen(response, c.index), QString::fromLatin1(c.id)) << "index " << c.index;

    const auto device = chooseGaiaPrimaryDevice(response, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->unknownInt, 22u);
    ASSERT_TRUE(device->lastSeen);
    EXPECT_DOUBLE_EQ(device->lastSeen->time_since_epoch().count(), 300.0);
    EXPECT_FALSE(chooseGaiaPrimaryDevice(response, 2)->lastSeen);
}

TEST(GaiaPrimaryDeviceTest, CandidateSelectionAndTimeMatching)
{
    struct Case
    {
        const char *name;
        authentication::SignInGaiaResponse response;
        std::vector<const char *> order;
    };
    // In the "later activity entry wins" case x first gets 9 s, then 1 s from the third record.
    // The 1 s replaces the 9 s, so y with 5 s leads.
    const Case cases[] = {
        {"no times keep list order", answer({{"x"}, {"y"}}), {"x", "y"}},
        {"unmatched activity changes nothing",
         answer({{"x"}, {"y"}}, {{"z", 5000000}}),
         {"x", "y"}},
        {"kind other than 1 is never a candidate", answer({{"x", 2}, {"y", 1}, {"z", 0}}), {"y"}},
        {"match is case-sensitive", answer({{"x"}, {"Y"}}, {{"y", 5000000}}), {"x", "Y"}},
        {"later activity entry wins",
         answer({{"x"}, {"y"}}, {{"x", 9000000}, {"y", 5000000}, {"x", 1000000}}),
         {"y", "x"}},
        {"equal times keep list order", answer({{"x"}, {"y"}}, {{"x", 7}, {"y", 7}}), {"x", "y"}},
        {"duplicate registrations stay separate", answer({{"x", 1, 1}, {"x", 1, 2}}), {"x", "x"}},
        {"negative time still beats none", answer({{"x"}, {"y"}}, {{"y", -5000000}}), {"y", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto candidates = gaiaPrimaryDeviceCandidates(c.response);
        ASSERT_EQ(candidates.size(), c.order.size());
        for (std::size_t i = 0; i < candidates.size(); ++i)
            EXPECT_EQ(candidates[i].regID, QString::fromLatin1(c.order[i]));
    }
    // Both IDs are x, so the loop above would not notice a swap; the numbers show that list order
    // is kept.
    const auto dupes = gaiaPrimaryDeviceCandidates(answer({{"x", 1, 1}, {"x", 1, 2}}));
    EXPECT_EQ(dupes[0].unknownInt, 1u);
    EXPECT_EQ(dupes[1].unknownInt, 2u);
}

TEST(GaiaPrimaryDeviceTest, NoCandidateGivesNone)
{
    EXPECT_FALSE(chooseGaiaPrimaryDevice(authentication::SignInGaiaResponse(), 0));
    EXPECT_FALSE(chooseGaiaPrimaryDevice(answer({}), 0));
    EXPECT_FALSE(chooseGaiaPrimaryDevice(answer({{"only", 2}}), 0));
}

TEST(GaiaPrimaryDeviceTest, LargeUnsignedNumberIsKept)
{
    // This is 2^64 - 1, which a detour through a signed 64-bit integer would turn into -1.
    const auto device = chooseGaiaPrimaryDevice(answer({{"x", 1, 18446744073709551615ULL}}), 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->unknownInt, 18446744073709551615ULL);
}
