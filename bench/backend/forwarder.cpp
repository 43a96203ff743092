/*
 * Starts one background thread that accepts loopback connections on a port the system picks,
 * connects each to the target port and hands the two sockets to two detached pump threads, one per
 * direction. The accepting thread holds its own shared pointer to Impl, so the acceptor and
 * io_context stay alive after the Forwarder is destroyed. Each pump writes out one event at a
 * time.
 */
#include "forwarder.h"

#include <string_view>
#include <thread>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>

namespace tamberlo::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Forwarder::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t target = 0;
};

namespace {

void pump(tcp::socket& from, tcp::socket& to) {
    // The blank line that ends an event, followed by the CRLF that ends its chunk.
    static constexpr std::string_view kEventEnd = "\n\n\r\n";
    char buf[65536];
    boost::system::error_code ec;
    for (;;) {
        std::size_t n = from.read_some(net::buffer(buf), ec);
        std::string_view bytes(buf, n);
        while (!bytes.empty()) {
            auto end = bytes.find(kEventEnd);
            // For "a\n\n\r\nb" the end is at 1, so the first piece is the 5 bytes up to and
            // including the terminator and "b" goes out in a second write.
            std::size_t piece = end == std::string_view::npos ? bytes.size() : end + kEventEnd.size();
            net::write(to, net::buffer(bytes.data(), piece), ec);
            bytes.remove_prefix(piece);
        }
        // Stops when the last read or write failed, end of stream included.
        if (ec) break;
    }
    // A half-close passes the end of stream on while the opposite pump keeps running.
    to.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

Forwarder::Forwarder(std::uint16_t target) : impl_(std::make_shared<Impl>()) {
    impl_->target = target;
    std::thread([impl = impl_] {
        for (;;) {
            auto client = std::make_shared<tcp::socket>(impl->io);
            boost::system::error_code ec;
            impl->acceptor.accept(*client, ec);
            if (ec) return;
            auto server = std::make_shared<tcp::socket>(impl->io);
            server->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl->target), ec);
            // The client socket is released when this iteration ends, which drops that connection.
            if (ec) continue;
            // Without Nagle's delay, each per-event write leaves at once instead of waiting to be
            // merged with the next.
            client->set_option(tcp::no_delay(true), ec);
            server->set_option(tcp::no_delay(true), ec);
            // Both threads share both sockets, so neither socket closes before both directions
            // have ended.
            std::thread([client, server] { pump(*client, *server); }).detach();
            std::thread([client, server] { pump(*server, *client); }).detach();
        }
    }).detach();
}

// The accepting thread keeps its state alive and ends with the bench.
Forwarder::~Forwarder() = default;

std::uint16_t Forwarder::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace tamberlo::bench
