/*
 * Speaks just enough HTTP/1.1 over a blocking loopback socket to time streamed answers. A
 * Connection writes a whole request, then reads with read_some until a deadline. It parses the
 * head once, then frames the body by Content-Length, by chunks, or by the server closing. Bytes
 * beyond one answer stay in Impl::raw for the next exchange on the same connection. Event-stream
 * bodies pass through a LineSplitter, which calls the PayloadHandler with each "data: " line and
 * the time its bytes arrived; other bodies are collected into the result.
 */
#include "stream_reader.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>

namespace tamberlo::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Splits a de-chunked body into lines and hands on the "data: " ones until the handler has had enough.
class LineSplitter {
public:
    // Holds only a reference, so the handler must outlive the splitter; in exchange both live in
    // the same stack frame.
    explicit LineSplitter(const PayloadHandler& onPayload) : onPayload_(onPayload) {}
    void feed(std::string_view bytes, Clock::time_point at) {
        // Once the handler has returned false, later bytes are dropped here, while the caller
        // still reads the answer to its end.
        if (stopped_) return;
        // Appends to the carried-over partial line and scans for complete lines; with "data:
        // a\nda" buffered, "a" is handed on and "da" waits for the next feed.
        line_.append(bytes);
        std::size_t start = 0;
        for (;;) {
            auto lf = line_.find('\n', start);
            if (lf == std::string::npos) break;
            // The view stops before the newline, so a CR in front of it stays at the end of the
            // payload.
            std::string_view line(line_.data() + start, lf - start);
            start = lf + 1;
            if (line.substr(0, 6) == "data: " && !onPayload_(line.substr(6), at)) {
                stopped_ = true;
                return;
            }
        }
        // Erasing only the consumed prefix keeps the unfinished line for the next call.
        line_.erase(0, start);
    }

private:
    const PayloadHandler& onPayload_;
    // The bytes after the last newline seen, not yet a complete line.
    std::string line_;
    bool stopped_ = false;
};

}  // namespace

// The io_context only owns the socket; every call on it is synchronous.
struct Connection::Impl {
    net::io_context io;
    tcp::socket socket{io};
    bool connected = false;
    std::string raw;  // received and not yet consumed
};

Connection::Connection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    // A failed connect leaves connected false, and exchange then refuses to send.
    if (ec) return;
    // An error here is not checked; the connection still counts as connected.
    impl_->socket.set_option(tcp::no_delay(true), ec);
    impl_->connected = true;
}

Connection::~Connection() {
    // Close errors are discarded so the destructor never throws.
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

bool Connection::connected() const { return impl_->connected; }

ExchangeResult Connection::exchange(const std::string& request, const PayloadHandler& onPayload,
                                    std::chrono::milliseconds limit) {
    ExchangeResult result;
    if (!impl_->connected) {
        result.error = "not connected";
        return result;
    }
    boost::system::error_code ec;
    net::write(impl_->socket, net::buffer(request), ec);
    if (ec) {
        result.error = "write: " + ec.message();
        return result;
    }

    // The deadline is checked only before each read, not while a read waits.
    auto deadline = Clock::now() + limit;
    std::string& raw = impl_->raw;
    bool headDone = false, chunked = false, stream = false;
    std::size_t contentLength = 0, cursor = 0;
    LineSplitter lines(onPayload);
    char buf[65536];
    // The arrival time of the latest read; leftover bytes parsed before any read carry this
    // exchange's start time.
    auto at = Clock::now();
    for (bool first = true;; first = false) {
        // On the first pass, bytes left from the previous exchange are parsed before reading,
        // since they may already hold this whole answer.
        if (!first || raw.empty()) {
            if (Clock::now() > deadline) {
                result.error = "time limit";
                return result;
            }
            std::size_t n = impl_->socket.read_some(net::buffer(buf), ec);
            at = Clock::now();
            // An error counts only when the read brought no bytes.
            if (ec && n == 0) {
                impl_->connected = false;
                // End of file is success only for a response with no chunking and no
                // Content-Length, whose body ends when the server closes.
                if (ec == net::error::eof && headDone && !chunked && contentLength == std::string::npos) {
                    result.body = raw;
                    if (stream) lines.feed(raw, at);
                    raw.clear();
                    result.ok = true;
                } else {
                    result.error = "read: " + ec.message();
                }
                return result;
            }
            raw.append(buf, n);
        }
        if (!headDone) {
            auto end = raw.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headDone = true;
            std::string head = raw.substr(0, end);
            // Lower-casing the head makes header names and values match whatever case the server
            // used.
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The status is the number after the first space, e.g. 200 from "http/1.1 200 ok".
            result.status = std::atoi(head.c_str() + head.find(' ') + 1);
            chunked = head.find("transfer-encoding: chunked") != std::string::npos;
            stream = head.find("text/event-stream") != std::string::npos;
            // npos marks "no length", so the body runs until the server closes.
            contentLength = std::string::npos;
            // 15 is the length of "content-length:"; strtoull skips the blank after it.
            if (auto pos = head.find("content-length:"); pos != std::string::npos)
                contentLength = std::strtoull(head.c_str() + pos + 15, nullptr, 10);
            // Drops the head and the blank line after it, 4 bytes past `end`.
            raw.erase(0, end + 4);
        }
        if (!chunked) {
            // Bytes past contentLength start the next answer and stay in raw.
            if (contentLength != std::string::npos && raw.size() >= contentLength) {
                result.body = raw.substr(0, contentLength);
                raw.erase(0, contentLength);
                if (stream) lines.feed(result.body, at);
                result.ok = true;
                return result;
            }
            continue;
        }
        // Chunked framing: size line, data, CRLF; a zero size and an empty line end the body.
        for (;;) {
            // cursor is the offset in raw of the next size line; "1a\r\n" at 0 gives lineEnd 2
            // and, once 26 data bytes and CRLF are in, cursor 32.
            auto lineEnd = raw.find("\r\n", cursor);
            if (lineEnd == std::string::npos) break;
            // strtoull stops at the CR or a ';', so chunk extensions are ignored.
            std::size_t size = std::strtoull(raw.c_str() + cursor, nullptr, 16);
            if (size == 0) {
                // Needs the CRLF after "0" and the empty line after it; anything beyond stays for
                // the next exchange.
                if (raw.size() < lineEnd + 4) break;
                raw.erase(0, lineEnd + 4);
                result.ok = true;
                return result;
            }
            // A chunk is used only once its data and trailing CRLF are all buffered.
            if (raw.size() < lineEnd + 2 + size + 2) break;
            std::string_view data(raw.data() + lineEnd + 2, size);
            if (stream)
                lines.feed(data, at);
            else
                result.body.append(data);
            cursor = lineEnd + 2 + size + 2;
        }
        // Drop what has been consumed so the buffer stays small on long streams.
        raw.erase(0, cursor);
        // Offsets shift after the erase, so scanning restarts at the front.
        cursor = 0;
    }
}

ExchangeResult exchange(std::uint16_t port, const std::string& request, const PayloadHandler& onPayload,
                        std::chrono::milliseconds limit) {
    // The connection closes when this function returns.
    Connection connection(port);
    if (!connection.connected()) {
        ExchangeResult failed;
        failed.error = "cannot connect to port " + std::to_string(port);
        return failed;
    }
    return connection.exchange(request, onPayload, limit);
}

std::string httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& jsonBody, bool keepAlive) {
    // The Host header carries the port as well as the address.
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Only POST declares a content type and a length.
    if (method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size()) + "\r\n";
    // Without keep-alive the server closes after the answer.
    if (!keepAlive) r += "Connection: close\r\n";
    return r + "\r\n" + jsonBody;
}

bool accepting(std::uint16_t port) {
    net::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
}

std::uint16_t freePort() {
    net::io_context io;
    // Binding to port 0 lets the system choose a free port; the acceptor closes on return,
    // releasing it.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace tamberlo::bench
