/*
 * Serves the camera over HTTP: the stream route turns the connection into a relay viewer,
 * beginning with the latest picture, while the still route answers once from that picture.
 */
#include "features/phone_media/phone_media_feature.h"

#include "http/routes.h"

namespace pallimor {

void PhoneMediaFeature::addRoutes(RouteTable& routes) {
    routes.add("GET", "/camera.mjpg", [relay = relay_, server = server_](const HTTPRequest&,
                                                                           const std::shared_ptr<HTTPConnection>& connection) {
        relay->addViewer(connection, server->latestFrame().jpeg);
    });
    routes.add("GET", "/camera.jpg", [server = server_](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        // This copy of the pointer keeps the picture alive through the call below, even if a newer
        // one replaces it meanwhile.
        auto jpeg = server->latestFrame().jpeg;
        connection->respond(200, "image/jpeg", jpeg ? *jpeg : std::string());
    });
}

}  // namespace pallimor
