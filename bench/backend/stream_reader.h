#pragma once
// One HTTP exchange over a fresh loopback connection, read as an event stream as the bytes arrive. Both
// sides of a comparison use this same reader, so its own cost falls on both alike.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamberlo::bench {

using Clock = std::chrono::steady_clock;

// Told each event's payload (the text after "data: "); returns false to stop reading.
using PayloadHandler = std::function<bool(std::string_view payload, Clock::time_point at)>;

struct ExchangeResult {
    bool ok = false;
    std::string error;
    int status = 0;
    std::string body;  // kept only for answers that are not event streams
};

// Connects to 127.0.0.1:port, sends `request` (a whole HTTP request) and reads the answer, chunked or
// sized, handing every "data: " line of the body to `onPayload`.
ExchangeResult exchange(std::uint16_t port, const std::string& request, const PayloadHandler& onPayload,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// A POST with a JSON body, or a GET when the body is empty, with the Host header the service requires.
std::string httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& jsonBody = "");

// Milliseconds between two instants.
inline double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether something accepts connections on 127.0.0.1:port.
bool accepting(std::uint16_t port);

// A port that was free a moment ago.
std::uint16_t freePort();

}  // namespace tamberlo::bench
