#pragma once
// The web layer's own request and response types, so that handlers never see the HTTP library.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamberlo {

struct HttpRequest {
    std::string method;                                        // as sent, letter case kept
    std::string path;                                          // the target less its query part
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;  // the first bytes of the body, at most what any endpoint reads plus one

    // The value of the first header of that name (compared without regard to case), or nullptr.
    const std::string* header(std::string_view name) const;
};

// What a handler writes its answer to. Headers are set first, then the status, then the body. Setting a
// header replaces an earlier value of the same name; headers set after the body has begun have no effect.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual void setHeader(std::string name, std::string value) = 0;
    virtual void writeHeader(int status) = 0;  // only the first call counts
    virtual void write(std::string_view bytes) = 0;  // sends status 200 first when none was set
    // Sends everything written so far to the client at once. A failed write is ignored: the client is gone.
    virtual void flush() = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, ResponseWriter&)>;

}  // namespace tamberlo
