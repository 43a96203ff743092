// fake_llama_server: the test double of llama.cpp's llama-server. It takes the same arguments the product
// passes (-m, --host, --port, -c, -t, --jinja), listens on the given host and port, and answers /health and
// POST /v1/chat/completions the way the real server does (see the captured transcripts), byte for byte in
// the parts the product reads. Its behaviour is steered by environment variables, which the product
// passes through to its child:
//
//   FAKE_LLAMA_RECORD=file         append one JSON line per start {"event":"start","instance","argv","cwd"}
//                                  and one per request {"event":"request","instance","method","target","body"}
//   FAKE_LLAMA_STDOUT=text         print text as one line on standard output at start
//   FAKE_LLAMA_STDERR=text         print text as one line on standard error at start
//   FAKE_LLAMA_EXIT_AT_START=n     exit with status n right after printing (an unusable model, say)
//   FAKE_LLAMA_LOADING_MS=n|forever  every path answers 503 "Loading model" for n ms after start, or always
//   FAKE_LLAMA_HEALTH_STATUS=n     once loaded, /health answers status n (204: no body), not 200 {"status":"ok"}
//   FAKE_LLAMA_REPLY=text          the answer, one content event per word (with the spaces after it)
//   FAKE_LLAMA_REPLY_JSON=[...]    the answer's content events exactly, as a JSON array of strings
//   FAKE_LLAMA_THINK=text          a think block before the answer: "<think>", text, "</think>", "\n\n"
//   FAKE_LLAMA_FINISH=reason       finish_reason of the final event (default "stop")
//   FAKE_LLAMA_CHUNK_SIZE=n        write the event stream in HTTP chunks of exactly n bytes
//   FAKE_LLAMA_CHUNK_PAUSE_MS=n    pause n ms between writes (between events, or between n-byte chunks)
//   FAKE_LLAMA_KEEPALIVE=1         a ": keep-alive" comment line before every content event
//   FAKE_LLAMA_GATE=path           send content event k (1-based), and the final event as k = count + 1,
//                                  only once the file path.k exists
//   FAKE_LLAMA_NO_DONE=1           end the stream without "data: [DONE]"
//   FAKE_LLAMA_ERROR_AFTER=k       after k content events send an error event and end without [DONE]
//   FAKE_LLAMA_ERROR_MESSAGE=text  that event's message (default "fake failure"); FAKE_LLAMA_ERROR_EMPTY=1
//                                  makes it empty
//   FAKE_LLAMA_CHAT_STATUS=n       answer the chat request with status n before any event, body
//   FAKE_LLAMA_CHAT_BODY=text      text (default: a JSON error body like the real server's)
//   FAKE_LLAMA_LONG_LINE=n         pad the first content event's data line to more than n bytes
//   FAKE_LLAMA_EXIT_AFTER=k        after k content events exit at once (status 1), the stream cut short
//   FAKE_LLAMA_CRASH_AFTER=k       after k content events abort
//
// A prompt longer than the context (-c, about four bytes of message text per token) gets the real
// server's 400 answer.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "platform/arguments.h"
#include "platform/path_text.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

long envNumber(const char* name, long fallback) {
    auto value = env(name);
    if (!value || value->empty()) return fallback;
    return std::strtol(value->c_str(), nullptr, 10);
}

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 8080;
    long contextSize = 4096;
    std::string modelName = "model.gguf";
};

struct Server {
    Options options;
    std::string instance;
    Clock::time_point readyAt;
    bool loadingForever = false;
    std::mutex recordMu;
};

Server* server = nullptr;

void record(const json& line) {
    auto path = env("FAKE_LLAMA_RECORD");
    if (!path) return;
    std::lock_guard lock(server->recordMu);
    std::ofstream out(tamberlo::pathFromUtf8(*path), std::ios::binary | std::ios::app);
    out << line.dump() << "\n";
}

bool loading() { return server->loadingForever || Clock::now() < server->readyAt; }

std::string randomText(std::size_t n) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[random() % (sizeof letters - 1)];
    return out;
}

void writeAll(tcp::socket& socket, const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

// A whole answer with a sized body, framed like the real server's.
void sendSimple(tcp::socket& socket, int status, const std::string& body, bool close,
                const std::string& contentType = "application/json; charset=utf-8") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    head += close ? "Connection: close\r\n" : "Keep-Alive: timeout=5, max=100\r\n";
    if (status != 204) head += "Content-Type: " + contentType + "\r\n";
    head += "Server: llama.cpp\r\n";
    if (status != 204) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Access-Control-Allow-Origin: \r\n\r\n";
    writeAll(socket, head + (status == 204 ? "" : body));
}

std::string loadingBody() { return R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})"; }

std::string errorBody(int code, const std::string& message, const std::string& type) {
    return json{{"error", json{{"code", code}, {"message", message}, {"type", type}}}}.dump();
}

// Writes the event stream as HTTP chunks: one per event by default, or in pieces of a fixed size.
class EventWriter {
public:
    explicit EventWriter(tcp::socket& socket) : socket_(socket) {
        chunkSize_ = static_cast<std::size_t>(envNumber("FAKE_LLAMA_CHUNK_SIZE", 0));
        pause_ = std::chrono::milliseconds(envNumber("FAKE_LLAMA_CHUNK_PAUSE_MS", 0));
        writeAll(socket_,
                 "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nContent-Type: text/event-stream\r\n"
                 "Server: llama.cpp\r\nTransfer-Encoding: chunked\r\nAccess-Control-Allow-Origin: \r\n\r\n");
    }

    // Queues text; with `flush` it is written out (whole, or in fixed-size pieces as far as they fill).
    void emit(const std::string& text, bool flush = true) {
        pending_ += text;
        if (!flush) return;
        if (chunkSize_ == 0) {
            writeChunk(pending_);
            pending_.clear();
            return;
        }
        while (pending_.size() >= chunkSize_) {
            writeChunk(pending_.substr(0, chunkSize_));
            pending_.erase(0, chunkSize_);
        }
    }

    void finish() {
        if (!pending_.empty()) writeChunk(pending_);
        pending_.clear();
        writeAll(socket_, "0\r\n\r\n");
    }

    void flushAll() {
        if (!pending_.empty()) writeChunk(pending_);
        pending_.clear();
    }

private:
    void writeChunk(const std::string& bytes) {
        if (bytes.empty()) return;
        if (wrote_ && pause_.count() > 0) std::this_thread::sleep_for(pause_);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        writeAll(socket_, size + bytes + "\r\n");
        wrote_ = true;
    }

    tcp::socket& socket_;
    std::size_t chunkSize_ = 0;
    std::chrono::milliseconds pause_{0};
    std::string pending_;
    bool wrote_ = false;
};

std::vector<std::string> replyPieces() {
    std::vector<std::string> pieces;
    if (auto think = env("FAKE_LLAMA_THINK")) {
        pieces = {"<think>", *think, "</think>", "\n\n"};
    }
    if (auto exact = env("FAKE_LLAMA_REPLY_JSON")) {
        for (const auto& piece : json::parse(*exact)) pieces.push_back(piece.get<std::string>());
        return pieces;
    }
    std::string text = env("FAKE_LLAMA_REPLY").value_or("Hello! How can I help you today?");
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find(' ', i);
        end = end == std::string::npos ? text.size() : text.find_first_not_of(' ', end);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(i, end - i));
        i = end;
    }
    return pieces;
}

json chunk(const std::string& id, std::time_t created, json choice) {
    return json{{"choices", json::array({std::move(choice)})},
                {"created", created},
                {"id", id},
                {"model", server->options.modelName},
                {"system_fingerprint", "b0-unknown"},
                {"object", "chat.completion.chunk"}};
}

void waitForGate(long k) {
    auto gate = env("FAKE_LLAMA_GATE");
    if (!gate) return;
    auto path = tamberlo::pathFromUtf8(*gate + "." + std::to_string(k));
    while (!std::filesystem::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void streamAnswer(tcp::socket& socket) {
    EventWriter writer(socket);
    std::string id = "chatcmpl-" + randomText(32);
    std::time_t created = std::time(nullptr);
    auto event = [](const json& payload) { return "data: " + payload.dump() + "\n\n"; };

    // The real server's first HTTP chunk holds the role event and the first content event together.
    writer.emit(event(chunk(id, created,
                            json{{"finish_reason", nullptr},
                                 {"index", 0},
                                 {"delta", json{{"role", "assistant"}, {"content", nullptr}}}})),
                env("FAKE_LLAMA_GATE").has_value());

    auto pieces = replyPieces();
    long errorAfter = envNumber("FAKE_LLAMA_ERROR_AFTER", -1);
    long exitAfter = envNumber("FAKE_LLAMA_EXIT_AFTER", -1);
    long crashAfter = envNumber("FAKE_LLAMA_CRASH_AFTER", -1);
    long longLine = envNumber("FAKE_LLAMA_LONG_LINE", 0);
    bool keepAlive = env("FAKE_LLAMA_KEEPALIVE").has_value();
    long sent = 0;
    auto afterContent = [&]() -> bool {
        if (sent == exitAfter) {
            writer.flushAll();
            std::_Exit(1);
        }
        if (sent == crashAfter) {
            writer.flushAll();
            std::abort();
        }
        if (sent == errorAfter) {
            std::string message = env("FAKE_LLAMA_ERROR_EMPTY") ? "" : env("FAKE_LLAMA_ERROR_MESSAGE").value_or("fake failure");
            writer.emit(event(json::parse(errorBody(500, message, "server_error"))));
            writer.finish();
            return false;
        }
        return true;
    };
    if (!afterContent()) return;
    for (const auto& piece : pieces) {
        waitForGate(sent + 1);
        if (keepAlive) writer.emit(": keep-alive\n\n", false);
        std::string content = piece;
        if (sent == 0 && longLine > 0) content += std::string(static_cast<std::size_t>(longLine), 'x');
        writer.emit(event(chunk(id, created,
                                json{{"finish_reason", nullptr}, {"index", 0}, {"delta", json{{"content", content}}}})));
        ++sent;
        if (!afterContent()) return;
    }
    waitForGate(sent + 1);
    json final = chunk(id, created,
                       json{{"finish_reason", env("FAKE_LLAMA_FINISH").value_or("stop")}, {"index", 0}, {"delta", json::object()}});
    final["timings"] = json{{"cache_n", 0},           {"prompt_n", 58},          {"prompt_ms", 3.845},
                            {"prompt_per_token_ms", 0.066}, {"prompt_per_second", 15084.5}, {"predicted_n", sent},
                            {"predicted_ms", 7.448},    {"predicted_per_token_ms", 0.62}, {"predicted_per_second", 1611.2}};
    writer.emit(event(final));
    if (!env("FAKE_LLAMA_NO_DONE")) writer.emit("data: [DONE]\n\n");
    writer.finish();
}

// Returns whether the connection may carry another request.
bool handleChat(tcp::socket& socket, const std::string& body) {
    if (auto status = envNumber("FAKE_LLAMA_CHAT_STATUS", 0); status != 0) {
        std::string text = env("FAKE_LLAMA_CHAT_BODY").value_or(errorBody(static_cast<int>(status), "fake failure", "server_error"));
        sendSimple(socket, static_cast<int>(status), text, true);
        return false;
    }
    json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        sendSimple(socket, 400, errorBody(400, "Failed to parse the request body as JSON", "invalid_request_error"), true);
        return false;
    }
    std::size_t promptBytes = 0;
    if (request.contains("messages") && request["messages"].is_array()) {
        for (const auto& m : request["messages"]) {
            if (m.contains("content") && m["content"].is_string()) promptBytes += m["content"].get<std::string>().size() + 16;
        }
    }
    long promptTokens = static_cast<long>(promptBytes / 4) + 10;
    if (promptTokens > server->options.contextSize) {
        json error{{"error", json{{"code", 400},
                                  {"message", "request (" + std::to_string(promptTokens) +
                                                  " tokens) exceeds the available context size (" +
                                                  std::to_string(server->options.contextSize) + " tokens), try increasing it"},
                                  {"type", "exceed_context_size_error"},
                                  {"n_prompt_tokens", promptTokens},
                                  {"n_ctx", server->options.contextSize}}}};
        sendSimple(socket, 400, error.dump(), true);
        return false;
    }
    if (request.value("stream", false)) {
        streamAnswer(socket);
        return true;
    }
    std::string text;
    for (const auto& piece : replyPieces()) text += piece;
    json answer{{"choices", json::array({json{{"finish_reason", "stop"},
                                             {"index", 0},
                                             {"message", json{{"role", "assistant"}, {"content", text}}}}})},
                {"created", std::time(nullptr)},
                {"model", server->options.modelName},
                {"object", "chat.completion"},
                {"id", "chatcmpl-" + randomText(32)}};
    sendSimple(socket, 200, answer.dump(), false);
    return true;
}

void serveConnection(tcp::socket socket) {
    try {
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            http::read(socket, buffer, parser);
            auto& request = parser.get();
            std::string target(request.target());
            record(json{{"event", "request"},
                        {"instance", server->instance},
                        {"method", std::string(request.method_string())},
                        {"target", target},
                        {"body", request.body()}});
            if (loading()) {
                sendSimple(socket, 503, loadingBody(), true);
                return;
            }
            bool again = true;
            if (target == "/health" && request.method() == http::verb::get) {
                long status = envNumber("FAKE_LLAMA_HEALTH_STATUS", 200);
                sendSimple(socket, static_cast<int>(status), status == 200 ? R"({"status":"ok"})" : loadingBody(),
                           status >= 300);
                again = status < 300;
            } else if (target == "/v1/chat/completions" && request.method() == http::verb::post) {
                again = handleChat(socket, request.body());
            } else {
                sendSimple(socket, 404, errorBody(404, "File Not Found", "not_found_error"), false);
            }
            if (!again || !request.keep_alive()) return;
        }
    } catch (const std::exception&) {
        // The client went away or sent something unreadable: the connection ends.
    }
}

Options parseArguments(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (args[i] == "-m") options.modelName = tamberlo::toUtf8(tamberlo::pathFromUtf8(next()).filename());
        else if (args[i] == "--host") options.host = next();
        else if (args[i] == "--port") options.port = static_cast<unsigned short>(std::stoi(next()));
        else if (args[i] == "-c") options.contextSize = std::stol(next());
        else if (args[i] == "-t") next();
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = tamberlo::platform::programArguments(argc, argv);
    server = new Server();
    server->instance = randomText(16);
    try {
        server->options = parseArguments(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: invalid argument: %s\n", e.what());
        return 1;
    }
    record(json{{"event", "start"},
                {"instance", server->instance},
                {"argv", args},
                {"cwd", tamberlo::toUtf8(std::filesystem::current_path())}});

    if (auto text = env("FAKE_LLAMA_STDOUT")) std::fprintf(stdout, "%s\n", text->c_str());
    if (auto text = env("FAKE_LLAMA_STDERR")) std::fprintf(stderr, "%s\n", text->c_str());
    std::fflush(nullptr);
    if (auto status = env("FAKE_LLAMA_EXIT_AT_START")) return std::atoi(status->c_str());

    auto loadingSetting = env("FAKE_LLAMA_LOADING_MS");
    server->loadingForever = loadingSetting == "forever";
    server->readyAt = Clock::now() + std::chrono::milliseconds(server->loadingForever ? 0 : envNumber("FAKE_LLAMA_LOADING_MS", 0));

    try {
        asio::io_context ioc;
        tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address(server->options.host), server->options.port));
        for (;;) {
            tcp::socket socket(ioc);
            acceptor.accept(socket);
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::thread(serveConnection, std::move(socket)).detach();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "couldn't bind HTTP server socket, hostname: %s, port: %u: %s\n",
                     server->options.host.c_str(), server->options.port, e.what());
        return 1;
    }
}
