/*
 * Builds the service's request handler and starts it. A Router has the page as fallback, plus the
 * logo and the API endpoints. Everything sits behind the same-origin check and is served on the
 * port WebServer::listen picks.
 */
#include "web/web_service.h"

#include <memory>

#include "chat/session_store.h"
#include "core/assets.h"
#include "core/product.h"
#include "main/app.h"
#include "web/endpoints.h"
#include "web/http_server.h"
#include "web/request_guard.h"
#include "web/response_writers.h"
#include "web/router.h"

namespace tamberlo {
namespace {

constexpr std::string_view kTitlePlaceholder = "{{APP_TITLE}}";

void servePage(const HttpRequest&, ResponseWriter& w) {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    std::string page(assets::chatPage());
    const std::string title = appTitle();
    // Searching resumes after the inserted title, so a title that itself contains the placeholder
    // is not replaced again and the loop ends.
    for (auto at = page.find(kTitlePlaceholder); at != std::string::npos; at = page.find(kTitlePlaceholder, at + title.size()))
        page.replace(at, kTitlePlaceholder.size(), title);
    w.writeHeader(200);
    w.write(page);
}

void serveLogo(const HttpRequest&, ResponseWriter& w) {
    w.setHeader("Content-Type", "image/png");
    w.setHeader("Cache-Control", "public, max-age=86400");
    w.writeHeader(200);
    w.write(assets::logoPng());
}

}  // namespace

HttpHandler makeServiceHandler(app& a, std::uint16_t port) {
    auto router = std::make_shared<Router>(servePage);
    router->exact("/logo.png", serveLogo);
    registerEndpoints(*router, a);
    return [router, port](const HttpRequest& request, ResponseWriter& w) {
        // The check runs before routing, so every path, the page and logo included, answers 403 to
        // a foreign Host or Origin.
        if (!isOwnOrigin(request, port)) return writeJSONError(w, 403, "Forbidden.");
        router->find(request.path)(request, w);
    };
}

Status startUIServer(app& a) {
    initSessions(a);
    auto server = WebServer::listen(kHeaderReadLimit);
    if (!server) return wrap("failed to start chat interface", server.error());
    a.uiServer = *server;
    // The URL and the guard both use the port read back from the server after listening.
    a.uiURL = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/";
    (*server)->serve(makeServiceHandler(a, (*server)->port()));
    return {};
}

}  // namespace tamberlo
