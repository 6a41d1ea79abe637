#pragma once

#include "features/now_playing/now_playing.h"
#include "http/routes.h"

namespace pallimor {

class OutcomeLog;

// GET /artwork and POST /media. Both answer at once; commands and bringing the player
// forward are queued on the music queue.
// "Open player" reports to `outcomes` when there is a log.
void addNowPlayingRoutes(RouteTable& routes, NowPlaying& music, OutcomeLog* outcomes);

// The picture type of artwork bytes: PNG, GIF and WebP by their signature, else JPEG.
std::string_view artworkType(std::string_view bytes);

}  // namespace pallimor
