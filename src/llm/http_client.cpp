#include "llm/http_client.h"

#include <atomic>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tamberlo {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct ParsedUrl {
    std::string host;
    std::string port;
    std::string target;
};

Result<ParsedUrl> parseUrl(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return Error{"unsupported URL " + url};
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    ParsedUrl parsed{authority, "80", slash == std::string::npos ? "/" : rest.substr(slash)};
    if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        parsed.host = authority.substr(0, colon);
        parsed.port = authority.substr(colon + 1);
    }
    if (parsed.host.empty() || parsed.port.empty()) return Error{"unsupported URL " + url};
    return parsed;
}

constexpr std::size_t kReceiveSize = 64 * 1024;

// The endpoint of an address written as numbers (as the model server's always is), which needs no
// resolver: Asio's resolver runs on a thread of its own that each exchange would start and join again.
std::optional<tcp::endpoint> numericEndpoint(const ParsedUrl& url) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(url.host, ec);
    if (ec) return std::nullopt;
    unsigned port = 0;
    auto [end, error] = std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
    if (error != std::errc() || end != url.port.data() + url.port.size() || port > 65535) return std::nullopt;
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace

// One connection and its parser. Every asynchronous step runs on this object's own io_context, driven by
// the thread that called the client; another thread only ever posts a close onto it, which is how a
// blocked read is cancelled without racing the socket.
struct HttpResponse::Impl {
    asio::io_context ioc;
    tcp::socket socket{ioc};
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    std::string what;  // "POST http://...", heading every error text
    std::string reason;
    Clock::time_point deadline;
    std::atomic<bool> canceled{false};
    bool timedOut = false;
    std::optional<Error> failure;  // once failed, the exchange stays failed
    std::optional<StopCallback> onCancel;  // last: destroyed first

    Impl(std::string what_, std::chrono::milliseconds limit) : what(std::move(what_)), deadline(Clock::now() + limit) {
        // Beast 1.74 compares a sized body against a disabled limit as if it were exceeded: use the largest
        // limit instead of none.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    void bind(StopToken cancel) {
        onCancel.emplace(cancel, [this] {
            canceled = true;
            asio::post(ioc, [this] {
                boost::system::error_code ignored;
                socket.close(ignored);
            });
        });
    }

    Error fail(const boost::system::error_code& ec) {
        std::string cause = canceled ? "canceled" : timedOut ? "timed out" : ec.message();
        failure = Error{what + ": " + cause};
        return *failure;
    }

    // Runs the asynchronous operation that `start` begins until it completes, the deadline passes, or the
    // exchange is cancelled.
    boost::system::error_code run(const std::function<void(std::function<void(boost::system::error_code)>)>& start) {
        if (canceled) return asio::error::operation_aborted;
        boost::system::error_code result;
        bool done = false;
        start([&](boost::system::error_code ec) {
            result = ec;
            done = true;
        });
        ioc.restart();
        while (!done) {
            if (ioc.run_one_until(deadline) > 0) continue;
            if (done) break;
            if (Clock::now() >= deadline) {
                timedOut = true;
                boost::system::error_code ignored;
                socket.close(ignored);
                ioc.restart();
                while (!done && ioc.run_one() > 0) {
                }
            }
            if (!done) return asio::error::operation_aborted;
        }
        return result;
    }

    Status exchange(const ParsedUrl& url, http::request<http::string_body>& request) {
        boost::system::error_code ec;
        if (auto endpoint = numericEndpoint(url)) {
            ec = run([&](auto done) { socket.async_connect(*endpoint, [done](boost::system::error_code e) { done(e); }); });
        } else {
            tcp::resolver resolver(ioc);
            tcp::resolver::results_type endpoints;
            ec = run([&](auto done) {
                resolver.async_resolve(url.host, url.port, [&, done](boost::system::error_code e, tcp::resolver::results_type r) {
                    endpoints = std::move(r);
                    done(e);
                });
            });
            if (ec) return fail(ec);
            ec = run([&](auto done) {
                asio::async_connect(socket, endpoints, [done](boost::system::error_code e, const tcp::endpoint&) { done(e); });
            });
        }
        if (ec) return fail(ec);
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Only the synchronous reads of the body see this; asynchronous operations keep their own mode.
        socket.non_blocking(true, ignored);
        // Room for many streamed events per receive when they arrive faster than they are read.
        buffer.reserve(kReceiveSize);
        ec = run([&](auto done) {
            http::async_write(socket, request, [done](boost::system::error_code e, std::size_t) { done(e); });
        });
        if (ec) return fail(ec);
        ec = run([&](auto done) {
            http::async_read_header(socket, buffer, parser, [done](boost::system::error_code e, std::size_t) { done(e); });
        });
        if (ec) return fail(ec);
        reason = std::string(parser.get().reason());
        return {};
    }

    Result<std::size_t> read(char* buf, std::size_t n) {
        if (failure) return *failure;
        if (n == 0) return std::size_t{0};
        // A read may parse only framing (a chunk header) and yield no body byte: go on until it does.
        while (!parser.is_done()) {
            if (canceled) return fail(asio::error::operation_aborted);
            if (Clock::now() >= deadline) {
                timedOut = true;
                return fail(asio::error::timed_out);
            }
            auto& body = parser.get().body();
            body.data = buf;
            body.size = n;
            // Bytes that have already arrived are parsed at once (the socket does not block); the event
            // loop, with its deadline and cancellation, is only for waiting. A streamed answer arrives as
            // many small pieces, and a trip through the loop for each would cost more than the piece.
            boost::system::error_code ec;
            http::read_some(socket, buffer, parser, ec);
            if ((ec == asio::error::would_block || ec == asio::error::try_again) && n == parser.get().body().size) {
                ec = run([&](auto done) {
                    http::async_read_some(socket, buffer, parser, [done](boost::system::error_code e, std::size_t) { done(e); });
                });
            } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
                ec = {};
            }
            if (ec == http::error::need_buffer) ec = {};
            std::size_t produced = n - parser.get().body().size;
            if (ec) return fail(ec);
            if (produced > 0) return produced;
        }
        return std::size_t{0};
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return static_cast<int>(impl_->parser.get().result_int()); }

const std::string& HttpResponse::reason() const { return impl_->reason; }

Result<std::size_t> HttpResponse::read(char* buf, std::size_t n) { return impl_->read(buf, n); }

HttpClient::HttpClient(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

namespace {

Result<std::unique_ptr<HttpResponse>> send(http::verb verb, const std::string& url, std::string_view contentType,
                                           std::string body, StopToken cancel, std::chrono::milliseconds limit) {
    std::string what = std::string(http::to_string(verb)) + " " + url;
    auto parsed = parseUrl(url);
    if (!parsed) return Error{what + ": " + parsed.error().text};
    try {
        auto impl = std::make_unique<HttpResponse::Impl>(what, limit);
        impl->bind(cancel);
        http::request<http::string_body> request{verb, parsed->target, 11};
        request.set(http::field::host, parsed->host + ":" + parsed->port);
        request.set(http::field::user_agent, "Tamberlo");
        if (verb == http::verb::post) {
            request.set(http::field::content_type, contentType);
            request.body() = std::move(body);
        }
        request.prepare_payload();
        if (auto sent = impl->exchange(*parsed, request); !sent) return sent.error();
        return std::make_unique<HttpResponse>(std::move(impl));
    } catch (const std::exception& e) {
        return Error{what + ": " + e.what()};
    }
}

}  // namespace

Result<std::unique_ptr<HttpResponse>> HttpClient::get(const std::string& url, StopToken cancel) {
    return send(http::verb::get, url, {}, {}, cancel, timeLimit_);
}

Result<std::unique_ptr<HttpResponse>> HttpClient::post(const std::string& url, std::string_view contentType,
                                                       std::string body, StopToken cancel) {
    return send(http::verb::post, url, contentType, std::move(body), cancel, timeLimit_);
}

Result<std::uint16_t> listenOnceForLoopbackPort() {
    try {
        asio::io_context ioc;
        tcp::acceptor acceptor(ioc);
        boost::system::error_code ec;
        tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
        if (acceptor.open(loopback.protocol(), ec); ec) return Error{"listen tcp 127.0.0.1:0: " + ec.message()};
        if (acceptor.bind(loopback, ec); ec) return Error{"listen tcp 127.0.0.1:0: " + ec.message()};
        if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
            return Error{"listen tcp 127.0.0.1:0: " + ec.message()};
        auto port = acceptor.local_endpoint(ec).port();
        if (ec) return Error{"listen tcp 127.0.0.1:0: " + ec.message()};
        if (acceptor.close(ec); ec) return Error{"close tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
        return port;
    } catch (const std::exception& e) {
        return Error{std::string("listen tcp 127.0.0.1:0: ") + e.what()};
    }
}

}  // namespace tamberlo
