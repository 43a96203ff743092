#pragma once
// HTTP exchanges over loopback connections, each answer read as an event stream as its bytes arrive.
// Both sides of a comparison use this same reader, so its own cost falls on both alike.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tamberlo::bench {

using Clock = std::chrono::steady_clock;

// Told each event's payload (the text after "data: "); returns false when it needs no more of them (the
// answer is still read to its end, so that a kept-alive connection stays usable).
using PayloadHandler = std::function<bool(std::string_view payload, Clock::time_point at)>;

struct ExchangeResult {
    bool ok = false;
    std::string error;
    int status = 0;
    std::string body;  // kept only for answers that are not event streams
};

// One connection to 127.0.0.1:port that carries any number of exchanges in turn.
class Connection {
public:
    explicit Connection(std::uint16_t port);
    ~Connection();
    bool connected() const;
    // Sends `request` (a whole HTTP request) and reads the answer, chunked or sized, handing every
    // "data: " line of an event stream to `onPayload`.
    ExchangeResult exchange(const std::string& request, const PayloadHandler& onPayload,
                            std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One exchange on a connection of its own.
ExchangeResult exchange(std::uint16_t port, const std::string& request, const PayloadHandler& onPayload,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// A POST with a JSON body, or a GET when the body is empty, with the Host header the service requires.
std::string httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& jsonBody = "", bool keepAlive = false);

inline bool ignorePayload(std::string_view, Clock::time_point) { return true; }

// Milliseconds between two instants.
inline double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether something accepts connections on 127.0.0.1:port.
bool accepting(std::uint16_t port);

// A port that was free a moment ago.
std::uint16_t freePort();

}  // namespace tamberlo::bench
