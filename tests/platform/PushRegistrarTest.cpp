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
    registrar->registerForRemoteNotifications();
    EXPECT_EQ(failed.count(), 0) << "never inside the request itself";
    QCoreApplication::processEvents();

    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              QStringLiteral("Remote notifications are not supported on this system."));
    EXPECT_TRUE(failed.at(0).at(1).toString().contains(QLatin1String("unsupported")));
    EXPECT_EQ(registered.count(), 0);
}

// The distributor in use stays while it is there: a newcomer, whatever its name, never takes its
// place. Gone, it is replaced only where no choice is left to make.
TEST(PushRegistrarTest, TheDistributorInUseStaysAndIsReplacedOnlyWithoutAChoice)
{
    const QString alpha = QStringLiteral("org.unifiedpush.Distributor.alpha");
    const QString beta = QStringLiteral("org.unifiedpush.Distributor.beta");
    const QString gamma = QStringLiteral("org.unifiedpush.Distributor.gamma");
    const struct
    {
        const char *name;
        QStringList there;
        QString stored;
        QString chosen;
    } cases[] = {
        {"none there", {}, beta, QString()},
        {"nothing stored yet: the first", {alpha, beta}, QString(), alpha},
        {"stored and there, a newcomer before it", {alpha, beta}, beta, beta},
        {"stored one gone, one other left", {alpha}, beta, alpha},
        {"stored one gone, two others left", {alpha, gamma}, beta, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unifiedpush::chooseDistributor(c.there, c.stored), c.chosen);
    }
}

} // namespace
} // namespace palomet
