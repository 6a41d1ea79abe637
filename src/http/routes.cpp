/*
 * Answers requests from two tables, public routes by path alone and coded ones by method and path.
 * bodyLimit and handle test in the same order, public path, code, then table, and must stay in
 * step.
 */
#include "http/routes.h"

#include "core/access_code.h"

namespace pallimor {

void RouteTable::addPublic(const std::string& path, Route route) { public_[path] = std::move(route); }

void RouteTable::add(const std::string& method, const std::string& path, Route route, RouteOptions options) {
    // Adding the same method and path again replaces the earlier route and its options.
    routes_[{method, path}] = Entry{std::move(route), options};
}

bool RouteTable::carriesCode(const HTTPRequest& request) const {
    // Only the URL's query counts: a code in a form body is never accepted.
    auto k = request.query.find("k");
    return k != request.query.end() && codeMatches(k->second, accessCode_);
}

size_t RouteTable::bodyLimit(const HTTPRequest& head) const {
    if (public_.contains(head.path) || !carriesCode(head)) return 0;
    auto route = routes_.find({head.method, head.path});
    return route == routes_.end() ? 0 : route->second.options.maxBody;
}

void RouteTable::handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) {
    if (auto open = public_.find(request.path); open != public_.end()) return open->second(request, connection);
    // Comes before the lookup, so without the code known and unknown paths both get 403.
    if (!carriesCode(request)) return connection->respond(403, "bad token");
    auto route = routes_.find({request.method, request.path});
    if (route == routes_.end()) return connection->respond(404, "not found");
    route->second.route(request, connection);
}

}  // namespace pallimor
