/*
 * Accepts a request only when Host is a loopback name with this port and any Origin is the
 * matching http origin; for port 8080, "LOCALHOST:8080" passes but "localhost" without a port
 * fails.
 */
#include "core/ascii.h"
#include "web/request_guard.h"

#include <string>

namespace tamberlo {
bool isOwnOrigin(const HttpRequest& request, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    const std::string* host = request.header("Host");
    if (!host || !(equalsIgnoringAsciiCase(*host, "127.0.0.1" + suffix) || equalsIgnoringAsciiCase(*host, "localhost" + suffix)))
        return false;
    if (const std::string* origin = request.header("Origin")) {
        return equalsIgnoringAsciiCase(*origin, "http://127.0.0.1" + suffix) ||
               equalsIgnoringAsciiCase(*origin, "http://localhost" + suffix);
    }
    return true;
}

}  // namespace tamberlo
