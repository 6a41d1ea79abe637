// The players' answers: the nine fields, and playerctl's records turned into them.
#include "core/text.h"
#include "features/now_playing/now_playing_line.h"
#include "platform/linux/mpris_players.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto line = pallimor::parseNowPlaying(text)) (void)line->snapshot.dump();
    auto players = pallimor::readPlayerctlRecords(text);
    if (auto* chosen = pallimor::choosePlayer(players)) {
        // Whatever a player sends, its fields come out as one line of nine.
        auto fields = pallimor::nowPlayingFields(*chosen);
        if (fields.find('\n') != std::string::npos) __builtin_trap();
        if (pallimor::isValidUtf8(fields) && !pallimor::parseNowPlaying(fields)) __builtin_trap();
    }
    return 0;
}
