#include "stream_reader.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>

namespace tamberlo::bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Splits a de-chunked body into lines and hands on the "data: " ones.
class LineSplitter {
public:
    explicit LineSplitter(const PayloadHandler& onPayload) : onPayload_(onPayload) {}
    // Returns false once the handler has asked to stop.
    bool feed(std::string_view bytes, Clock::time_point at) {
        line_.append(bytes);
        std::size_t start = 0;
        for (;;) {
            auto lf = line_.find('\n', start);
            if (lf == std::string::npos) break;
            std::string_view line(line_.data() + start, lf - start);
            start = lf + 1;
            if (line.substr(0, 6) == "data: " && !onPayload_(line.substr(6), at)) return false;
        }
        line_.erase(0, start);
        return true;
    }

private:
    const PayloadHandler& onPayload_;
    std::string line_;
};

}  // namespace

ExchangeResult exchange(std::uint16_t port, const std::string& request, const PayloadHandler& onPayload,
                        std::chrono::milliseconds limit) {
    ExchangeResult result;
    net::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
        result.error = "connect: " + ec.message();
        return result;
    }
    socket.set_option(tcp::no_delay(true), ec);
    net::write(socket, net::buffer(request), ec);
    if (ec) {
        result.error = "write: " + ec.message();
        return result;
    }

    auto deadline = Clock::now() + limit;
    std::string raw;
    bool headDone = false, chunked = false, stream = false;
    std::size_t contentLength = 0, bodyStart = 0, cursor = 0;
    LineSplitter lines(onPayload);
    char buf[65536];
    for (;;) {
        if (Clock::now() > deadline) {
            result.error = "time limit";
            return result;
        }
        std::size_t n = socket.read_some(net::buffer(buf), ec);
        auto at = Clock::now();
        if (ec && n == 0) {
            if (ec == net::error::eof && headDone && !chunked) break;
            result.error = "read: " + ec.message();
            return result;
        }
        raw.append(buf, n);
        if (!headDone) {
            auto end = raw.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headDone = true;
            std::string head = raw.substr(0, end);
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            result.status = std::atoi(head.c_str() + head.find(' ') + 1);
            chunked = head.find("transfer-encoding: chunked") != std::string::npos;
            stream = head.find("text/event-stream") != std::string::npos;
            if (auto at = head.find("content-length:"); at != std::string::npos)
                contentLength = std::strtoull(head.c_str() + at + 15, nullptr, 10);
            bodyStart = cursor = end + 4;
        }
        if (!chunked) {
            if (raw.size() - bodyStart >= contentLength) {
                result.body = raw.substr(bodyStart, contentLength);
                if (stream) lines.feed(result.body, at);
                break;
            }
            continue;
        }
        // Chunked framing: size line, data, CRLF; a zero size ends the body.
        for (;;) {
            auto lineEnd = raw.find("\r\n", cursor);
            if (lineEnd == std::string::npos) break;
            std::size_t size = std::strtoull(raw.c_str() + cursor, nullptr, 16);
            if (size == 0) {
                result.ok = true;
                return result;
            }
            if (raw.size() < lineEnd + 2 + size + 2) break;
            std::string_view data(raw.data() + lineEnd + 2, size);
            cursor = lineEnd + 2 + size + 2;
            if (stream) {
                if (!lines.feed(data, at)) {
                    result.ok = true;
                    return result;
                }
            } else {
                result.body.append(data);
            }
        }
        // Drop what has been consumed so the buffer stays small on long streams.
        raw.erase(0, cursor);
        cursor = 0;
    }
    result.ok = true;
    return result;
}

std::string httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& jsonBody) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size()) + "\r\n";
    r += "Connection: close\r\n\r\n";
    return r + jsonBody;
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
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace tamberlo::bench
