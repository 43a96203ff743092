#pragma once
// Only the page that the service itself serves may talk to it. Any web page open in an ordinary browser can
// send requests to a loopback port, and a hostile name that re-resolves to 127.0.0.1 could read the answers;
// both show in the Host and Origin headers, which browsers set and scripts cannot forge.

#include <cstdint>

#include "web/http_types.h"

namespace tamberlo {

// True when the Host header names our own address and an Origin header, if present, is our own origin.
bool isOwnOrigin(const HttpRequest& request, std::uint16_t port);

}  // namespace tamberlo
