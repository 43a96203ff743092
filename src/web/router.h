#pragma once
// Routing by path alone: exact paths for the named routes, everything else to the fallback.

#include <string>
#include <vector>

#include "web/http_types.h"

namespace tamberlo {

class Router {
public:
    // The fallback serves every path that no exact route matches.
    explicit Router(HttpHandler fallback) : fallback_(std::move(fallback)) {}
    void exact(std::string path, HttpHandler handler) { routes_.push_back({std::move(path), std::move(handler)}); }
    const HttpHandler& find(const std::string& path) const {
        for (const auto& r : routes_)
            if (r.path == path) return r.handler;
        return fallback_;
    }

private:
    struct Route {
        std::string path;
        HttpHandler handler;
    };
    HttpHandler fallback_;
    std::vector<Route> routes_;
};

}  // namespace tamberlo
