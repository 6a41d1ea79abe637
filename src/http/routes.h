#pragma once
// The route table: the whole API. Checks the access code, then picks the operation by
// exact method and path. Features add their routes where the program is put together.
//
// The rule for every route: a route runs on the shared "http" queue, which every request
// of both listeners passes through, and must never block it. No waiting on another
// queue or the main thread, no child processes, no disk scans, no sleeping: post such
// work to where it belongs and answer from there when it is done, as the connection's
// answering calls (respond, beginStream, sendPiece, takeOver) are safe from any thread.
// A route that only reads a small value under a short lock may answer at once.

#include "http/connection.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace pallimor {

// What a route accepts beyond its head.
struct RouteOptions {
    size_t maxBody = 0;  // 0: the route takes no body and runs from its head
};

// A form of a few fields (a path, a short text).
constexpr size_t kSmallForm = size_t(16) << 10;

class RouteTable final : public RequestHandler {
public:
    using Route = std::function<void(const HTTPRequest&, const std::shared_ptr<HTTPConnection>&)>;

    explicit RouteTable(std::string accessCode) : accessCode_(std::move(accessCode)) {}

    // A route anyone may call, whatever the method (the page and the trust profile). It
    // sees the request's head only: the body of a request without the code is never read.
    void addPublic(const std::string& path, Route route);
    // A route that needs the access code in the URL's query. Its body is read only when
    // `options` let it take one, and only up to that size (413 beyond).
    void add(const std::string& method, const std::string& path, Route route, RouteOptions options = {});

    // A body is read only for a coded request to a route that takes one: a stranger, an
    // unknown path or a route without a body is answered from the head.
    size_t bodyLimit(const HTTPRequest& head) const override;
    void handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) override;

private:
    bool carriesCode(const HTTPRequest& request) const;

    std::string accessCode_;
    std::map<std::string, Route> public_;
    struct Entry {
        Route route;
        RouteOptions options;
    };
    std::map<std::pair<std::string, std::string>, Entry> routes_;
};

}  // namespace pallimor
