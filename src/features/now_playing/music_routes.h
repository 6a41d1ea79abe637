#pragma once

#include "features/now_playing/music.h"
#include "http/routes.h"

#include <boost/asio/thread_pool.hpp>

namespace pallimor {

// GET /artwork and POST /media. Both answer at once; bringing the player forward runs on
// `background`, since it waits for a tool.
void addMusicRoutes(RouteTable& routes, Music& music, boost::asio::thread_pool& background);

// The picture type of artwork bytes: PNG, GIF and WebP by their signature, else JPEG.
std::string_view artworkType(std::string_view bytes);

}  // namespace pallimor
