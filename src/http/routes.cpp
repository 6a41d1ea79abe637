#include "http/routes.h"

#include "core/access_code.h"

namespace pallimor {

void RouteTable::addPublic(const std::string& path, Route route) { public_[path] = std::move(route); }

void RouteTable::add(const std::string& method, const std::string& path, Route route) {
    routes_[{method, path}] = std::move(route);
}

bool RouteTable::carriesCode(const HTTPRequest& request) const {
    // Only the URL's query counts: a code in a form body is never accepted.
    auto k = request.query.find("k");
    return k != request.query.end() && codeMatches(k->second, token_);
}

bool RouteTable::admits(const HTTPRequest& head) const {
    // Public routes never read a body, so only a request with the code is worth reading
    // on: a stranger cannot make the service hold a large body.
    return carriesCode(head);
}

void RouteTable::handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) {
    if (auto open = public_.find(request.path); open != public_.end()) return open->second(request, connection);
    if (!carriesCode(request)) return connection->respond(403, "bad token");
    auto route = routes_.find({request.method, request.path});
    if (route == routes_.end()) return connection->respond(404, "not found");
    route->second(request, connection);
}

}  // namespace pallimor
