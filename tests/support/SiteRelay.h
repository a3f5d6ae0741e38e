#pragma once

#include "share/CardRequest.h"
#include "support/FakeHttpServer.h"

namespace testing_support {

// A request function that sends requests for the maker's https site to the
// fake server instead (same path and query) through `inner`, the real sender,
// and reports the reply as coming from the address that was asked for.
CardRequestFunction relay(const FakeHttpServer& server, CardRequestFunction inner);

} // namespace testing_support
