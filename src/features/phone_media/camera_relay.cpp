#include "features/phone_media/camera_relay.h"

#include "features/phone_media/mjpeg.h"

#include <vector>

namespace pallimor {

CameraRelay::CameraRelay(SerialQueue& http, RelayLimits limits, MemoryPressure::GiveBack giveBack)
    : http_(http), limits_(limits), pressure_(MemoryPressure::make(limits.quietBytes, std::move(giveBack))) {}

void CameraRelay::addViewer(const std::shared_ptr<HTTPConnection>& viewer,
                            const std::shared_ptr<const std::string>& latest) {
    viewer->setOnClose([weak = weak_from_this(), key = viewer.get()] {
        auto self = weak.lock();
        if (!self) return;
        self->http_.post([self, key] { self->viewers_.erase(key); });
    });
    Viewer& added = viewers_[viewer.get()] = Viewer{viewer};
    beginMJPEG(*viewer);
    if (!latest) return;
    // Viewers that join on the same picture share its part.
    auto [id, part] = newest(latest, nullptr);
    send(added, id, part);
    keepWithinBound();
}

void CameraRelay::publish(std::shared_ptr<const std::string> jpeg) {
    if (!jpeg) return;
    Part part = makePart(*jpeg);
    http_.post([self = shared_from_this(), jpeg = std::move(jpeg), part = std::move(part)]() mutable {
        self->fanOut(jpeg, std::move(part));
    });
}

// The part's bytes are counted for as long as anyone holds it; the count goes down only
// once they are freed, so giving memory back then finds them free.
CameraRelay::Part CameraRelay::makePart(std::string_view jpeg) {
    struct Counted {
        MemoryPressure::Hold hold;  // released after the bytes below are freed
        std::string bytes;
    };
    auto counted = std::make_shared<Counted>();
    counted->bytes = mjpegPart(jpeg);
    counted->hold = pressure_->hold(counted->bytes.size());
    return Part(counted, &counted->bytes);
}

std::pair<uint64_t, CameraRelay::Part> CameraRelay::newest(const std::shared_ptr<const std::string>& jpeg, Part built) {
    if (newestJpeg_.lock() == jpeg) {
        auto known = issued_.find(newestID_);
        if (known != issued_.end())
            if (Part part = known->second.part.lock()) return {newestID_, std::move(part)};
    }
    if (!built) built = makePart(*jpeg);
    newestID_ = nextID_++;
    newestJpeg_ = jpeg;
    issued_[newestID_] = Issued{built, built->size()};
    return {newestID_, std::move(built)};
}

void CameraRelay::fanOut(const std::shared_ptr<const std::string>& jpeg, Part built) {
    auto [id, part] = newest(jpeg, std::move(built));
    for (auto& [key, viewer] : viewers_) send(viewer, id, part);
    keepWithinBound();
}

void CameraRelay::send(Viewer& viewer, uint64_t id, const Part& part) {
    if (pushFrame(*viewer.connection, part)) viewer.writing = id;
}

// A viewer whose part is older than the newest has not taken a picture since: it is still
// writing that part. Each such part is held for as long as its slowest viewer takes.
void CameraRelay::keepWithinBound() {
    size_t stalled = 0;
    for (auto it = issued_.begin(); it != issued_.end();) {
        if (it->second.part.expired()) {
            it = issued_.erase(it);
            continue;
        }
        if (it->first != newestID_) stalled += it->second.size;
        ++it;
    }
    if (stalled > limits_.stalledBytes / 4) pressure_->press();
    std::vector<std::shared_ptr<HTTPConnection>> ending;
    for (auto it = issued_.begin(); stalled > limits_.stalledBytes && it != issued_.end();) {
        if (it->first == newestID_) {
            ++it;
            continue;
        }
        for (auto& [key, viewer] : viewers_)
            if (viewer.writing == it->first) ending.push_back(viewer.connection);
        stalled -= it->second.size;
        it = issued_.erase(it);
    }
    if (!ending.empty()) pressure_->press();
    // Ending one frees its part once the pending write has given up; it leaves the
    // registry through its onClose, as any viewer does.
    for (auto& connection : ending) connection->cancel();
}

}  // namespace pallimor
