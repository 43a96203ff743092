/*
 * Serves HTTP/1.1 with Boost.Beast: one io_context on its own thread accepts connections, and each
 * connection gets its own io_context and a detached thread that reads requests, calls the handler
 * and writes the answer. BeastResponse buffers what a handler writes. It sends that buffer as one
 * answer with Content-Length when the handler returns, or switches to chunked transfer at the
 * first flush. BeastServer's mutex guards the set of live connections, the count of requests in
 * progress and the stopping flag. stop uses these to close idle connections and wait for busy
 * ones.
 */
#include "core/ascii.h"
#include "web/http_server.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "web/request_decoder.h"

namespace tamberlo {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Keeps at most this much of a request body: the largest any endpoint reads, plus one byte to tell a body
// that goes past the limit. The rest is read and dropped, so the connection stays usable.
constexpr std::size_t kBodyKept = kInstructionsBodyLimit + 1;

// Collects the status, headers and body until the handler flushes or returns; before the first
// flush nothing reaches the socket, so headers can still change. After it, headers are fixed and
// each flush sends the pending bytes as one chunk, and a failed write sets failed_ so later bytes
// are discarded.
class BeastResponse final : public ResponseWriter {
public:
    BeastResponse(beast::tcp_stream& stream, unsigned version, bool keepAlive, bool headRequest)
        : stream_(stream), version_(version), keepAlive_(keepAlive), head_(headRequest) {}

    // Ignored once the header has gone out; a repeated name, compared without regard to case,
    // replaces the earlier value where it stands.
    void setHeader(std::string name, std::string value) override {
        if (started_) return;
        for (auto& [n, v] : headers_) {
            if (equalsIgnoringAsciiCase(n, name)) {
                v = std::move(value);
                return;
            }
        }
        headers_.emplace_back(std::move(name), std::move(value));
    }

    void writeHeader(int status) override {
        if (!status_) status_ = status;
    }

    void write(std::string_view bytes) override {
        // Only buffers the bytes; nothing is sent until flush or finish.
        if (!status_) status_ = 200;
        pending_.append(bytes);
    }

    void flush() override {
        if (!status_) status_ = 200;
        if (!started_) {
            auto header = makeHeader();
            // Chunked because more bytes may follow with no known total; a header write error is
            // remembered so that later chunks are skipped.
            header.chunked(true);
            http::response_serializer<http::empty_body> serializer(header);
            beast::error_code ec;
            http::write_header(stream_, serializer, ec);
            started_ = true;
            chunked_ = true;
            if (ec) failed_ = true;
        }
        sendChunk();
    }

    // Completes the answer once the handler has returned. Returns false when the connection is unusable.
    bool finish() {
        if (!status_) status_ = 200;
        beast::error_code ec;
        if (!started_) {
            auto header = makeHeader();
            // Nothing was flushed, so the whole body is known and its length is declared; for HEAD
            // the length is still declared but no body is written.
            header.content_length(pending_.size());
            http::response_serializer<http::empty_body> serializer(header);
            http::write_header(stream_, serializer, ec);
            if (!ec && !head_ && !pending_.empty()) net::write(stream_, net::buffer(pending_), ec);
            return !ec;
        }
        // Already streaming: sends what is left, then the zero-length chunk that ends the answer,
        // unless a write has failed.
        sendChunk();
        if (!failed_) net::write(stream_, http::make_chunk_last(), ec);
        return !failed_ && !ec;
    }

private:
    http::response<http::empty_body> makeHeader() {
        // keep_alive is applied after the handler's headers, so it sets the Connection header
        // whatever the handler set.
        http::response<http::empty_body> header{static_cast<http::status>(*status_), version_};
        for (const auto& [n, v] : headers_) header.set(n, v);
        header.keep_alive(keepAlive_);
        return header;
    }

    void sendChunk() {
        // Pending bytes are dropped unwritten for HEAD, after a failure, or when there are none,
        // since an empty chunk would end the answer.
        if (pending_.empty() || failed_ || head_) {
            pending_.clear();
            return;
        }
        // The chunk's framing is written by hand: Beast's chunk type allocates for every chunk, and a streamed
        // answer sends one per event.
        char size[20];
        // Fills the size line backwards from the end: for 300 bytes, 300 = 0x12c, so c, 2 and 1 go
        // in from right to left, giving "12c\r\n". Twenty bytes hold the 16 hex digits of a 64-bit
        // size plus CRLF.
        char* first = std::end(size);
        *--first = '\n';
        *--first = '\r';
        for (std::size_t n = pending_.size(); n > 0; n /= 16) *--first = "0123456789abcdef"[n % 16];  // never 0 here
        // The size line, the data and the closing CRLF go out in one gathered write.
        const std::array<net::const_buffer, 3> chunk{net::buffer(first, static_cast<std::size_t>(std::end(size) - first)),
                                                     net::buffer(pending_), net::buffer("\r\n", 2)};
        beast::error_code ec;
        net::write(stream_, chunk, ec);
        if (ec) failed_ = true;
        pending_.clear();
    }

    beast::tcp_stream& stream_;
    unsigned version_;
    bool keepAlive_;
    bool head_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<int> status_;
    std::string pending_;
    bool started_ = false;
    bool chunked_ = false;
    bool failed_ = false;
};

class BeastServer;

// Owns one accepted socket and the io_context its timed reads run on; it is kept alive by its
// thread and by the server's set.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<net::io_context> io, tcp::socket socket)
        : io_(std::move(io)), stream_(std::move(socket)) {}

    void run(BeastServer& server);

    // Called from the stopping thread: an idle connection is closed, a busy one finishes its request.
    void closeIfIdle() {
        // Posted to the connection's io_context, so it runs on the connection's thread the next
        // time that thread runs the context; the socket is closed only if the thread is then
        // waiting for a kept-alive request.
        net::post(*io_, [self = shared_from_this()] {
            if (self->idle_) {
                beast::error_code ignored;
                self->stream_.socket().close(ignored);
            }
        });
    }

private:
    bool readHeader(http::request_parser<http::buffer_body>& parser, std::chrono::milliseconds limit, bool fresh);
    bool readBody(http::request_parser<http::buffer_body>& parser, std::string& kept);

    std::shared_ptr<net::io_context> io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    bool idle_ = false;  // touched on the connection's own thread only
};

// Owns the listening socket and the accept thread, and tracks connections and requests in progress
// so that stop can wait for them.
class BeastServer final : public WebServer, public std::enable_shared_from_this<BeastServer> {
public:
    BeastServer(std::chrono::milliseconds headerReadLimit) : acceptor_(acceptIo_), headerReadLimit_(headerReadLimit) {}

    Status open() {
        try {
            // Port 0 lets the system choose; port_ records the port it picked.
            tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
            acceptor_.open(endpoint.protocol());
            acceptor_.bind(endpoint);
            acceptor_.listen(net::socket_base::max_listen_connections);
            port_ = acceptor_.local_endpoint().port();
        } catch (const boost::system::system_error& e) {
            return Error{"listen tcp 127.0.0.1:0: " + e.code().message()};
        }
        return {};
    }

    std::uint16_t port() const override { return port_; }

    void serve(HttpHandler handler) override {
        handler_ = std::move(handler);
        accept();
        // The thread holds a shared_ptr to the server, so the server lives while accepting goes
        // on.
        std::thread([self = shared_from_this()] { self->acceptIo_.run(); }).detach();
    }

    void stop(std::chrono::milliseconds grace) override {
        // The close runs on the accept thread, like the acceptor's other operations; the pending
        // accept then ends with operation_aborted and the accept thread's run returns.
        net::post(acceptIo_, [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
        });
        std::unique_lock lock(m_);
        stopping_ = true;
        for (auto& c : connections_) c->closeIfIdle();
        // Waits until active_ reaches 0 or the grace period runs out, whichever comes first;
        // requests still running after that continue on their detached threads.
        cv_.wait_for(lock, grace, [&] { return active_ == 0; });
    }

    const HttpHandler& handler() const { return handler_; }
    std::chrono::milliseconds headerReadLimit() const { return headerReadLimit_; }

    bool stopping() {
        std::lock_guard lock(m_);
        return stopping_;
    }
    void requestStarted() {
        std::lock_guard lock(m_);
        ++active_;
    }
    void requestEnded() {
        {
            std::lock_guard lock(m_);
            --active_;
        }
        // Notified after unlocking, so stop's wait wakes up and rechecks active_.
        cv_.notify_all();
    }
    void forget(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(m_);
        connections_.erase(c);
    }

private:
    void accept() {
        // A new io_context for each accepted socket: the socket is bound to it, and only that
        // connection's thread runs it.
        auto io = std::make_shared<net::io_context>();
        acceptor_.async_accept(*io, [self = shared_from_this(), io](beast::error_code ec, tcp::socket socket) {
            // Ends the accept loop once stop has closed the acceptor; any other accept error is
            // skipped and accepting continues.
            if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!ec) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                auto connection = std::make_shared<Connection>(io, std::move(socket));
                {
                    std::lock_guard lock(self->m_);
                    self->connections_.insert(connection);
                }
                // When run returns, the thread removes its connection from the set, dropping the
                // set's reference.
                std::thread([self, connection] {
                    connection->run(*self);
                    self->forget(connection);
                }).detach();
            }
            self->accept();
        });
    }

    net::io_context acceptIo_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds headerReadLimit_;
    HttpHandler handler_;
    std::mutex m_;
    std::condition_variable cv_;
    int active_ = 0;
    bool stopping_ = false;
    std::set<std::shared_ptr<Connection>> connections_;
};

// Reads the request line and headers under the time limit by running the connection's own
// io_context until the asynchronous read completes. With nothing buffered on a kept-alive
// connection, it first waits without a limit for readable bytes; this is the only time idle_ is
// true, and so the only time closeIfIdle can close the socket.
bool Connection::readHeader(http::request_parser<http::buffer_body>& parser, std::chrono::milliseconds limit,
                            bool fresh) {
    beast::error_code ec;
    if (!fresh && buffer_.size() == 0) {
        // A kept-alive connection may wait for its next request as long as it likes; the header limit
        // starts with the first byte.
        idle_ = true;
        stream_.expires_never();
        stream_.socket().async_wait(tcp::socket::wait_read, [&](beast::error_code e) { ec = e; });
        // restart is needed because the earlier run returned and left the context stopped.
        io_->restart();
        io_->run();
        idle_ = false;
        if (ec || !stream_.socket().is_open()) return false;
    }
    stream_.expires_after(limit);
    http::async_read_header(stream_, buffer_, parser, [&](beast::error_code e, std::size_t) { ec = e; });
    io_->restart();
    io_->run();
    // The timer is cleared so that the body read and the answer have no time limit.
    stream_.expires_never();
    // The body buffer is attached only afterwards, so the parser may stop asking for one.
    return !ec || ec == http::error::need_buffer;
}

// Reads the body through the parser in 16 KiB pieces, keeping at most kBodyKept bytes and dropping
// the rest, so an oversized body is still consumed and the connection stays usable.
bool Connection::readBody(http::request_parser<http::buffer_body>& parser, std::string& kept) {
    char chunk[16384];
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        beast::error_code ec;
        http::read(stream_, buffer_, parser, ec);
        // need_buffer only means this piece is full; the loop supplies a fresh one.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return false;
        // The parser lowers body().size by what it wrote, so the difference is the number of bytes
        // just read.
        std::size_t n = sizeof chunk - parser.get().body().size;
        // With 10 bytes still allowed and 16384 just read, only 10 are kept.
        if (kept.size() < kBodyKept) kept.append(chunk, std::min(n, kBodyKept - kept.size()));
    }
    return true;
}

// Serves requests one after another until the client stops keeping alive, a read or write fails,
// or the server is stopping; the first request is served even while stopping.
void Connection::run(BeastServer& server) {
    bool fresh = true;
    for (;;) {
        if (server.stopping() && !fresh) break;
        http::request_parser<http::buffer_body> parser;
        // No body limit, so a large body is read and mostly dropped instead of being refused.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // kept in part, the rest dropped
        parser.header_limit(1 << 20);
        if (!readHeader(parser, server.headerReadLimit(), fresh)) break;
        fresh = false;
        // Counted from the arrival of the header until the answer is finished, so stop waits for
        // the body, the handler and the answer.
        server.requestStarted();

        HttpRequest request;
        auto& header = parser.get();
        request.method = std::string(header.method_string());
        std::string_view target = header.target();
        // The query is dropped: "/api/status?x=1" gives "/api/status".
        request.path = std::string(target.substr(0, target.find('?')));
        for (const auto& field : header) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        bool keepAlive = header.keep_alive();
        unsigned version = header.version();
        bool ok = readBody(parser, request.body);
        if (ok) {
            // A HEAD answer carries the headers and length but no body.
            BeastResponse response(stream_, version, keepAlive, request.method == "HEAD");
            server.handler()(request, response);
            ok = response.finish();
        }
        // Runs even when reading the body failed, so active_ stays balanced.
        server.requestEnded();
        if (!ok || !keepAlive) break;
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringAsciiCase(n, name)) return &v;
    return nullptr;
}

// Created as a shared_ptr because serve and accept capture shared_from_this.
Result<std::shared_ptr<WebServer>> WebServer::listen(std::chrono::milliseconds headerReadLimit) {
    auto server = std::make_shared<BeastServer>(headerReadLimit);
    if (auto opened = server->open(); !opened) return opened.error();
    return std::shared_ptr<WebServer>(server);
}

}  // namespace tamberlo
