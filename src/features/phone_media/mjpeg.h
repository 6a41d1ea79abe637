#pragma once
// The motion-JPEG stream a camera viewer reads: one head, then one part per picture. Each
// part ends with the next boundary line, so a viewer that skips pictures still reads whole
// parts.

#include "http/connection.h"

#include <memory>
#include <string>
#include <string_view>

namespace pallimor {

// The stream's head with its first boundary line (129 bytes).
std::string mjpegHead();
// One part: its two header lines, the picture and the next boundary line. The relay builds
// it once per picture and shares it between viewers.
std::string mjpegPart(std::string_view jpeg);

// Starts the stream on `viewer`.
void beginMJPEG(HTTPConnection& viewer);
// Sends one part unless the previous one to this viewer is still on its way, in which
// case the part is dropped for this viewer only; false then, or when the stream ended.
bool pushFrame(HTTPConnection& viewer, std::shared_ptr<const std::string> part);

}  // namespace pallimor
