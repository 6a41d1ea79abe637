// The players' answers: the nine fields, and an MPRIS player's properties (whatever bytes
// it sends as their D-Bus value) turned into them.
#include "core/text.h"
#include "features/now_playing/now_playing_line.h"
#include "platform/linux/mpris_rules.h"

#include <gio/gio.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto line = pallimor::parseNowPlaying(text)) (void)line->snapshot.dump();

    // The bytes as a serialised a{sv}, as the bus would hand them over (checked as GDBus does).
    GBytes* bytes = g_bytes_new(data, size);
    GVariant* properties = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, FALSE));
    g_bytes_unref(bytes);
    if (g_variant_is_normal_form(properties)) {
        pallimor::MprisPlayer player{"mpv", "mpv", "", "", "", "", "", "", "", ""};
        pallimor::PlayerMotion motion;
        const auto now = std::chrono::steady_clock::now();
        pallimor::applyPlayerProperties(player, motion, properties, now);
        player.position = std::to_string(pallimor::positionAt(player, motion, now + std::chrono::seconds(5)));
        // Whatever a player sends, its fields come out as one line of nine.
        auto fields = pallimor::nowPlayingFields(player);
        if (fields.find('\n') != std::string::npos) __builtin_trap();
        if (pallimor::isValidUtf8(fields) && !pallimor::parseNowPlaying(fields)) __builtin_trap();
    }
    g_variant_unref(properties);
    return 0;
}
