#pragma once
// A small HTTP/1.1 server on the IPv4 loopback address: one thread per connection, so handlers run
// concurrently and a streaming answer never holds up other requests. The request line and headers must
// arrive within the header-read limit (counted from accept, and on a kept-alive connection from the first
// byte of the next request); nothing else has a time limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "web/http_types.h"

namespace tamberlo {

class WebServer {
public:
    // Opens the listening socket on 127.0.0.1 with a port the system chooses; serves nothing yet.
    static Result<std::shared_ptr<WebServer>> listen(std::chrono::milliseconds headerReadLimit);

    virtual ~WebServer() = default;
    virtual std::uint16_t port() const = 0;
    // Starts the accepting thread; every request goes to the handler.
    virtual void serve(HttpHandler handler) = 0;
    // Stops accepting, closes idle connections and waits at most `grace` for requests in progress.
    virtual void stop(std::chrono::milliseconds grace) = 0;
};

}  // namespace tamberlo
