#pragma once
// The camera viewers (`cameraViewers`): local programs such as OBS that read the phone's
// pictures as a motion-JPEG stream. The registry lives on the "http" queue and is touched
// only there; pictures arrive from the phone-media queue and hop there.
//
// A picture's part is built once and shared by every viewer that writes it. A viewer that
// stops reading keeps the part it was writing until the write ends, and skips every later
// picture meanwhile; what such viewers hold together is bounded (RelayLimits).

#include "core/memory_pressure.h"
#include "core/serial_queue.h"
#include "http/connection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace pallimor {

struct RelayLimits {
    // What the parts of older pictures that viewers are still writing may hold together;
    // the newest picture is not counted, as every viewer that keeps up shares it. Over
    // this, the viewers stalled the longest (those on the oldest picture) are ended.
    // Four of the largest pictures a phone may send.
    size_t stalledBytes = size_t(32) << 20;
    // Once stalled viewers held a quarter of that, or some were ended, memory goes back
    // to the system when the parts still alive hold no more than this.
    size_t quietBytes = size_t(1) << 20;
};

class CameraRelay : public std::enable_shared_from_this<CameraRelay> {
public:
    explicit CameraRelay(SerialQueue& http, RelayLimits limits = {}, MemoryPressure::GiveBack giveBack = nullptr);

    // On the "http" queue: makes `viewer` a viewer, starts its stream and sends it
    // `latest` (the newest picture, however old) when there is one. It leaves when its
    // connection ends: a write that failed, the connection failing, or the bound on what
    // stalled viewers hold. A viewer that only shut its sending side after its request
    // stays, as players that do so still read.
    void addViewer(const std::shared_ptr<HTTPConnection>& viewer, const std::shared_ptr<const std::string>& latest);
    // From any thread: one picture for every viewer. Its part is built here, once, and the
    // fan-out runs on the "http" queue; a viewer still busy with an earlier part skips it.
    void publish(std::shared_ptr<const std::string> jpeg);
    // On the "http" queue: how many viewers are registered.
    size_t viewerCount() const { return viewers_.size(); }
    // From any thread: the bytes of all parts alive now (being written, or on their way
    // to the fan-out).
    size_t heldBytes() const { return pressure_->held(); }

private:
    using Part = std::shared_ptr<const std::string>;
    struct Viewer {
        std::shared_ptr<HTTPConnection> connection;  // what keeps an idle viewer's connection alive
        uint64_t writing = 0;                         // the part last handed to it
    };
    struct Issued {
        std::weak_ptr<const std::string> part;  // alive while some viewer writes it
        size_t size = 0;
    };

    Part makePart(std::string_view jpeg);
    // The newest picture's part, `built` or (when it is the same picture) the one issued.
    std::pair<uint64_t, Part> newest(const std::shared_ptr<const std::string>& jpeg, Part built);
    void fanOut(const std::shared_ptr<const std::string>& jpeg, Part built);
    void send(Viewer& viewer, uint64_t id, const Part& part);
    void keepWithinBound();

    SerialQueue& http_;
    const RelayLimits limits_;
    const std::shared_ptr<MemoryPressure> pressure_;  // counts the bytes of every part alive
    std::unordered_map<const HTTPConnection*, Viewer> viewers_;
    std::map<uint64_t, Issued> issued_;  // parts handed to viewers, oldest first
    uint64_t nextID_ = 1;
    uint64_t newestID_ = 0;
    std::weak_ptr<const std::string> newestJpeg_;
};

}  // namespace pallimor
