/*
 * Checks what stands in where push has no service and how a distributor is picked. The first test
 * drives a registrar through its signals and turns the event loop by hand, so it can tell an
 * answer given inside the request from one given afterwards. The second feeds a plain function the
 * names present and the name stored, and compares its choice.
 */
#include "PushRegistrar.h"
#include "UnifiedPush.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

TEST(PushRegistrarTest, WithoutAServiceEveryRequestIsAnsweredUnsupportedFromTheEventLoop)
{
    const auto registrar = std::make_unique<UnsupportedPushRegistrar>();
    EXPECT_FALSE(registrar->isSupported());
    QSignalSpy failed(registrar.get(), &PushRegistrar::registrationFailed);
    QSignalSpy registered(registrar.get(), &PushRegistrar::registered);

    registrar->registerForRemoteNotifications();
    // Asked twice, so that requests folded into one answer would show as a count of 1 below.
    registrar->registerForRemoteNotifications();
    EXPECT_EQ(failed.count(), 0) << "never inside the request itself";
    QCoreApplication::processEvents();

    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              QStringLiteral("Remote notifications are not supported on this system."));
    EXPECT_TRUE(failed.at(0).at(1).toString().contains(QLatin1String("unsupported")));
    EXPECT_EQ(registered.count(), 0);
}

// The distributor in use stays, also while it is away: whatever name a program takes on the bus,
// only the user puts another in its place.
TEST(PushRegistrarTest, TheDistributorInUseStaysAlsoWhileItIsAway)
{
    const QString alpha = QStringLiteral("org.unifiedpush.Distributor.alpha");
    const QString beta = QStringLiteral("org.unifiedpush.Distributor.beta");
    const QString gamma = QStringLiteral("org.unifiedpush.Distributor.gamma");
    // An empty `stored` means no choice yet, and the first name in `there` wins. Otherwise the
    // stored name comes back even when `there` lacks it: {alpha} with beta stored gives beta.
    const struct
    {
        const char *name;
        QStringList there;
        QString stored;
        QString chosen;
    } cases[] = {
        {"none there, none stored", {}, QString(), QString()},
        {"nothing stored yet: the first", {alpha, beta}, QString(), alpha},
        {"stored and there, a newcomer before it", {alpha, beta}, beta, beta},
        {"stored one away, one other there", {alpha}, beta, beta},
        {"stored one away, two others there", {alpha, gamma}, beta, beta},
        {"stored one away, none there", {}, beta, beta},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unifiedpush::chooseDistributor(c.there, c.stored), c.chosen);
    }
}

} // namespace
} // namespace palomet
