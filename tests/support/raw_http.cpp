#include "support/raw_http.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>

namespace tamberlo::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct RawConnection::Impl {
    net::io_context io;
    tcp::socket socket{io};
    // connected is set once, by the constructor; closed is set by the first read that reports any
    // error, end of stream included, and from then on readUntil returns nullopt at once.
    bool connected = false;
    bool closed = false;
};

RawConnection::RawConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    // A connect failure is kept in ec and not thrown; it shows only through connected().
    impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    impl_->connected = !ec;
}

RawConnection::~RawConnection() {
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

bool RawConnection::connected() const { return impl_->connected; }

void RawConnection::send(const std::string& bytes) {
    boost::system::error_code ignored;
    // Write errors are dropped; a failed send shows up as a missing reply.
    net::write(impl_->socket, net::buffer(bytes), ignored);
}

std::optional<std::string> RawConnection::readUntil(const std::string& marker, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The marker is searched in everything received so far, so one that arrived with an earlier
    // read returns at once.
    while (received_.find(marker) == std::string::npos) {
        if (impl_->closed || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        char buf[65536];
        boost::system::error_code ec;
        std::size_t n = 0;
        bool done = false;
        impl_->socket.async_read_some(net::buffer(buf), [&](boost::system::error_code e, std::size_t k) {
            ec = e;
            n = k;
            done = true;
        });
        // The context stops once it runs out of work, so it must be restarted before each run.
        impl_->io.restart();
        impl_->io.run_until(deadline);
        if (!done) {
            // On timeout the pending read is cancelled and the context run until its handler
            // finishes, because the handler writes into buf and locals of this frame.
            impl_->socket.cancel();
            impl_->io.restart();
            impl_->io.run();
            return std::nullopt;
        }
        // Bytes that came with an error are kept before the connection is marked closed.
        received_.append(buf, n);
        if (ec) impl_->closed = true;
    }
    return received_;
}

bool RawConnection::closedWithin(std::chrono::milliseconds limit) {
    // A marker not expected in real traffic (7 bytes, the nulls counted), so reading goes on until
    // the peer closes or the time is up.
    readUntil(std::string("\0never\0", 7), limit);
    return impl_->closed;
}

std::optional<std::string> HttpReply::header(const std::string& name) const {
    std::string lowerHead = head, lowerName = name;
    // Lower-casing keeps the length, so positions found in the lowered copy are valid in head.
    for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CRLF means the status line is never taken for a header.
    auto at = lowerHead.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) return std::nullopt;
    auto start = at + 2 + name.size() + 1;
    // When this header is the last one, end is npos and substr runs to the end of head.
    auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    auto headEnd = raw.find("\r\n\r\n");
    // Without a blank line there is no complete head, and the reply stays empty with status 0.
    if (headEnd == std::string::npos) return reply;
    reply.head = raw.substr(0, headEnd);
    // Bytes 9 to 11 of "HTTP/1.1 200 OK" hold the status code.
    reply.status = std::stoi(raw.substr(9, 3));
    std::string rest = raw.substr(headEnd + 4);
    if (reply.header("Transfer-Encoding") == "chunked") {
        std::size_t at = 0;
        for (;;) {
            auto lineEnd = rest.find("\r\n", at);
            if (lineEnd == std::string::npos) break;
            // Each chunk line gives its size in hex: "1a" is 26 bytes, and the next line starts
            // after them and their CRLF; a zero size or a missing line ends the loop.
            std::size_t size = std::stoul(rest.substr(at, lineEnd - at), nullptr, 16);
            if (size == 0) break;
            reply.body += rest.substr(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    } else {
        reply.body = rest;
    }
    return reply;
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& extraHeaders) {
    RawConnection c(port);
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    // A Host header is added only when the caller gives none.
    if (extraHeaders.find("Host:") == std::string::npos) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += extraHeaders;
    request += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    c.send(request);
    // Returns when the server closes or after 30 s, whichever comes first.
    c.closedWithin(std::chrono::seconds(30));
    return parseReply(c.received());
}

}  // namespace tamberlo::test
