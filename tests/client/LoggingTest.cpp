// The library's log categories print information and above unless the application's logging
// rules ask for more: debug lines (every HTTP exchange, say) stay quiet by default.

#include "async/Spawn.h"
#include "client/MediaLog.h"
#include "realtime/RealtimeLog.h"
#include "support/ProtobufLog.h"
#include "transport/TransportLog.h"

#include <gtest/gtest.h>

using namespace palomet;

TEST(LoggingTest, CategoriesAreQuietBelowInformationByDefault)
{
    for (const QLoggingCategory *category :
         {&lcTransport(), &lcRealtime(), &lcMedia(), &lcAsync(), &schema::lcSchema()}) {
        SCOPED_TRACE(category->categoryName());
        EXPECT_FALSE(category->isDebugEnabled());
        EXPECT_TRUE(category->isInfoEnabled());
        EXPECT_TRUE(category->isWarningEnabled());
    }
}
