#pragma once
// The camera viewers (`cameraViewers`): local programs such as OBS that read the phone's
// pictures as a motion-JPEG stream. The registry lives on the "http" queue and is touched
// only there; pictures arrive from the phone-media queue and hop there.

#include "core/serial_queue.h"
#include "http/connection.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace pallimor {

class CameraRelay : public std::enable_shared_from_this<CameraRelay> {
public:
    explicit CameraRelay(SerialQueue& http) : http_(http) {}

    // On the "http" queue: makes `viewer` a viewer, starts its stream and sends it
    // `latest` (the newest picture, however old) when there is one. It leaves when its
    // connection ends: a write that failed, or the connection failing. A viewer that only
    // shut its sending side after its request stays, as players that do so still read.
    void addViewer(const std::shared_ptr<HTTPConnection>& viewer, const std::shared_ptr<const std::string>& latest);
    // From any thread: one picture for every viewer. Its part is built here, once, and the
    // fan-out runs on the "http" queue; a viewer still busy with the previous part skips it.
    void publish(std::string_view jpeg);
    // On the "http" queue: how many viewers are registered.
    size_t viewerCount() const { return viewers_.size(); }

private:
    void fanOut(const std::shared_ptr<const std::string>& part);

    SerialQueue& http_;
    // Each entry is what keeps an idle viewer's connection alive.
    std::unordered_map<const HTTPConnection*, std::shared_ptr<HTTPConnection>> viewers_;
};

}  // namespace pallimor
