#include "features/phone_media/camera_relay.h"

#include "features/phone_media/mjpeg.h"

namespace pallimor {

void CameraRelay::addViewer(const std::shared_ptr<HTTPConnection>& viewer,
                            const std::shared_ptr<const std::string>& latest) {
    viewer->setOnClose([weak = weak_from_this(), key = viewer.get()] {
        auto self = weak.lock();
        if (!self) return;
        self->http_.post([self, key] { self->viewers_.erase(key); });
    });
    viewers_[viewer.get()] = viewer;
    beginMJPEG(*viewer);
    if (latest) pushFrame(*viewer, mjpegPart(*latest));
}

void CameraRelay::publish(std::string_view jpeg) {
    http_.post([self = shared_from_this(), part = mjpegPart(jpeg)] { self->fanOut(part); });
}

void CameraRelay::fanOut(const std::shared_ptr<const std::string>& part) {
    for (auto& [key, viewer] : viewers_) pushFrame(*viewer, part);
}

}  // namespace pallimor
