#pragma once
// A small HTTP/1.1 client for talking to the model server on the loopback address: one connection per
// exchange, an overall time limit per exchange, cancellation from another thread, and a response body
// that is read piece by piece as it arrives. Beast stays inside http_client.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include "core/cancel.h"
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamberlo {

// One exchange in progress: the status line has been read; the body is read on demand. Destroying it
// closes the connection, whether or not the body was read.
class HttpResponse {
public:
    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    int status() const;
    const std::string& reason() const;  // "Service Unavailable" for 503

    // Reads up to n bytes of the body (chunked or sized, decoded) into buf; 0 at the end of the body.
    // Fails on a transport failure, when the time limit has passed, or when the exchange was cancelled.
    Result<std::size_t> read(char* buf, std::size_t n);

private:
    std::unique_ptr<Impl> impl_;
};

// Holds no connection between exchanges, so one client serves any number of threads at once.
class HttpClient {
public:
    // The time limit of every exchange, counted from sending the request to the end of reading the body.
    explicit HttpClient(std::chrono::milliseconds timeLimit);

    std::chrono::milliseconds timeLimit() const { return timeLimit_; }

    // Sends a GET and reads the status line and headers; the body is left unread.
    Result<std::unique_ptr<HttpResponse>> get(const std::string& url, StopToken cancel = {});

    // Sends a POST with the given body. Cancelling `cancel`, from any thread, aborts the exchange at
    // once, also a read that is waiting for data.
    Result<std::unique_ptr<HttpResponse>> post(const std::string& url, std::string_view contentType,
                                               std::string body, StopToken cancel = {});

private:
    std::chrono::milliseconds timeLimit_;
};

// Listens on 127.0.0.1 with port 0, reads the port the system chose and closes the socket again. The
// sockets live here so that Asio stays in this one module on the client side.
Result<std::uint16_t> listenOnceForLoopbackPort();

}  // namespace tamberlo
