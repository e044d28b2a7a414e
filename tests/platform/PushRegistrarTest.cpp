#include "PushRegistrar.h"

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

} // namespace
} // namespace palomet
