// Internal: one request on its way through the fake service's checks.
#pragma once

#include "FakeService.h"

namespace palomet::fakes {

struct FakeService::Context
{
    Host host = Host::Service;
    Endpoint endpoint = Endpoint::Unknown;
    QPointer<test::HttpExchange> exchange;
    test::RecordedRequest request;
    LoggedRequest entry;
    bool logged = false;
    std::map<QByteArray, QByteArray> cookies;
};

} // namespace palomet::fakes
