#pragma once
// The local web service: the chat page, the logo and the API, on a loopback port chosen at start.

#include <chrono>

#include "core/result.h"
#include "web/http_types.h"

namespace tamberlo {

struct app;

inline constexpr std::chrono::seconds kHeaderReadLimit{5};

// Creates the session store, opens the listening socket, and serves on a thread of its own; sets
// uiServer and uiURL.
Status startUIServer(app& a);

// The whole request handling of the service, routing included; exposed for tests.
HttpHandler makeServiceHandler(app& a, std::uint16_t port);

}  // namespace tamberlo
