/*
 * These tests drive the HTTP server with raw socket connections and small handlers. serving()
 * opens a listener with a header-read limit, installs the handler and returns the server, whose
 * port the client then dials. The tests cover how a response is sent. An unflushed response goes
 * out whole with a Content-Length, while flush() sends headers once and then chunks. They also
 * cover keep-alive reuse, the header timeout, the cut-off for large bodies, and stop() closing
 * idle and new connections within its grace.
 */
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/raw_http.h"

namespace tamberlo {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

// headerLimit bounds how long a request's headers may take to arrive; the default is 5 s.
std::shared_ptr<WebServer> serving(HttpHandler handler, std::chrono::milliseconds headerLimit = 5s) {
    auto server = WebServer::listen(headerLimit);
    EXPECT_TRUE(server);
    (*server)->serve(std::move(handler));
    return *server;
}

// Nothing is flushed, so the body goes out in one piece with Content-Length 11. The path excludes
// the query, and r.body holds the 3 bytes sent.
TEST(HttpServerTest, CompleteAnswersAndKeptAliveConnections) {
    auto server = serving([](const HttpRequest& r, ResponseWriter& w) {
        w.setHeader("X-Echo", "first");
        w.setHeader("x-echo", r.method + " " + r.path + " " + std::to_string(r.body.size()));
        w.writeHeader(201);
        w.writeHeader(500);  // only the first status counts
        w.write("hello ");
        w.write("world");
    });
    RawConnection c(server->port());
    c.send("POST /a/b?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    auto first = c.readUntil("hello world");
    ASSERT_TRUE(first);
    auto reply = test::parseReply(*first);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.header("X-Echo"), "POST /a/b 3") << "setting a header replaces it, whatever its case";
    EXPECT_EQ(reply.header("Content-Length"), "11");

    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto second = c.readUntil("GET / 0");
    ASSERT_TRUE(second) << "the same connection serves the next request";
}

// After the first flush, headers are already sent, so the later Content-Type is dropped. The body
// is chunked, and the test waits for the terminating zero-size chunk.
TEST(HttpServerTest, FlushedPiecesReachTheClientOneByOne) {
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    auto server = serving([opened](const HttpRequest&, ResponseWriter& w) {
        w.setHeader("Content-Type", "text/event-stream");
        w.write("data: one\n\n");
        w.flush();
        opened.wait();  // the second piece is sent only once the client has seen the first
        w.setHeader("Content-Type", "ignored/late");
        w.write("data: two\n\n");
        w.flush();
    });
    RawConnection c(server->port());
    c.send("GET /s HTTP/1.1\r\nHost: x\r\n\r\n");
    auto first = c.readUntil("data: one\n\n");
    gate.set_value();
    ASSERT_TRUE(first) << "the first event arrived before the second was written";
    EXPECT_EQ(first->find("data: two"), std::string::npos);
    auto all = c.readUntil("\r\n0\r\n\r\n");
    ASSERT_TRUE(all);
    auto reply = test::parseReply(*all);
    EXPECT_EQ(reply.body, "data: one\n\ndata: two\n\n");
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream") << "headers go out once, with the first piece";
}

// The server is started with a 300 ms header limit. The unfinished header is closed with no reply.
// The kept-alive connection then idles for 900 ms, three times the limit, and must still serve a
// second request.
TEST(HttpServerTest, HeaderReadLimit) {
    auto server = serving([](const HttpRequest&, ResponseWriter& w) { w.write("ok"); }, 300ms);

    RawConnection half(server->port());
    half.send("GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(half.closedWithin(10s)) << "an incomplete header is cut off";
    EXPECT_EQ(half.received(), "") << "without an answer";

    // A kept-alive connection may stay idle longer than the limit: the clock starts with the next request.
    RawConnection idle(server->port());
    idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.readUntil("ok"));
    EXPECT_FALSE(idle.closedWithin(900ms));
    idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first reply's body "ok" is followed directly by the second reply's status line, hence
    // "okHTTP".
    EXPECT_TRUE(idle.readUntil("okHTTP")) << "wait for the second answer: " << idle.received();
}

// Of the 1 MiB body, the handler sees only 262145 bytes. The rest must not be read as the next
// request, as the following GET answering "done2" shows.
TEST(HttpServerTest, LargeBodiesAreKeptInPartAndTheConnectionStaysUsable) {
    std::atomic<std::size_t> seen{0};
    std::atomic<int> served{0};
    auto server = serving([&](const HttpRequest& r, ResponseWriter& w) {
        seen = r.body.size();
        w.write("done" + std::to_string(++served));
    });
    RawConnection c(server->port());
    std::string body(1 << 20, 'b');
    c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(c.readUntil("done1"));
    EXPECT_EQ(seen.load(), 262145u) << "the largest limit plus one byte";
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.readUntil("done2"));
}

// One connection is idle after a complete reply, and one is in a handler blocked for up to 30 s.
// stop(1s) must return well within 5 s and close the idle connection. A connection made afterwards
// is either refused or closed.
TEST(HttpServerTest, StopWaitsBrieflyForOpenRequestsAndClosesIdleOnes) {
    std::promise<void> never;
    auto hang = never.get_future().share();
    auto server = serving([hang](const HttpRequest& r, ResponseWriter& w) {
        w.write("start");
        w.flush();
        if (r.path == "/stream") hang.wait_for(30s);
    });
    RawConnection idle(server->port());
    idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.readUntil("\r\n0\r\n\r\n"));
    RawConnection stream(server->port());
    stream.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(stream.readUntil("start"));

    auto began = std::chrono::steady_clock::now();
    server->stop(1s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(idle.closedWithin(5s)) << "idle kept-alive connections are closed";
    RawConnection late(server->port());
    EXPECT_TRUE(!late.connected() || late.closedWithin(5s)) << "no new connections are served";
    // Releases the blocked handler so it returns now rather than after its 30 s wait.
    never.set_value();
}

}  // namespace
}  // namespace tamberlo
