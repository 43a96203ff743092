#pragma once
// A deliberately dumb HTTP client for tests: raw bytes in, raw bytes out, so tests see exactly what the
// server put on the wire (framing, headers, when each piece arrived).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamberlo::test {

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    bool connected() const;
    void send(const std::string& bytes);
    // Reads until `marker` has been received (returns everything received so far) or the time runs out
    // or the peer closes (returns nullopt then).
    std::optional<std::string> readUntil(const std::string& marker, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when the peer closes the connection within the time.
    bool closedWithin(std::chrono::milliseconds limit);
    const std::string& received() const { return received_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string received_;
};

struct HttpReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;  // de-chunked
    std::optional<std::string> header(const std::string& name) const;
};

// One request on a fresh connection ("Connection: close"), with the given Host (and Origin, if any).
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& extraHeaders = "");

// Splits a raw answer into head and de-chunked body.
HttpReply parseReply(const std::string& raw);

}  // namespace tamberlo::test
