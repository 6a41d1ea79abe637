/*
 * Frames JPEG pictures as one multipart HTTP stream. The head already carries the first boundary
 * line, so a part starts straight at its headers and closes with the boundary that opens the next
 * one.
 */
#include "features/phone_media/mjpeg.h"

#include "http/response.h"

namespace pallimor {

namespace {
constexpr std::string_view kBoundaryLine = "--frame\r\n";
}

std::string mjpegHead() {
    return streamHead(200, "multipart/x-mixed-replace; boundary=frame") + std::string(kBoundaryLine);
}

std::string mjpegPart(std::string_view jpeg) {
    std::string head = "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n";
    std::string part;
    // The 2 counts the line break after the picture.
    part.reserve(head.size() + jpeg.size() + 2 + kBoundaryLine.size());
    part += head;
    part += jpeg;
    part += "\r\n";
    part += kBoundaryLine;
    return part;
}

void beginMJPEG(HTTPConnection& viewer) { viewer.beginStream(mjpegHead()); }

bool pushFrame(HTTPConnection& viewer, std::shared_ptr<const std::string> part) {
    return viewer.sendPiece(std::move(part));
}

}  // namespace pallimor
