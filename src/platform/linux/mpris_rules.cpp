/*
 * Turns D-Bus property updates into a player's state, then that state into one line of text and a
 * decision on its artwork. applyPlayerProperties stores a position with the time it was true, and
 * positionAt works out the present one from that pair, so nothing has to tick in between. Both go
 * through movedOn. The line prints the player's own position string, which the property code here
 * does not write, so a caller has to fill it, in microseconds, before nowPlayingFields runs. The
 * artwork methods are independent of this state and work from the URL or the bytes alone.
 */
#include "platform/linux/mpris_rules.h"

#include "core/text.h"
#include "features/now_playing/artwork_file.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace pallimor {

namespace {

// Microseconds as decimal seconds; empty for anything else.
std::string seconds(std::string_view micros) {
    // Negative or unreadable input gives an empty field rather than a zero. 215500000 comes out as
    // "215.5", with a point in any locale because to_chars ignores it.
    auto value = parseInteger<int64_t>(micros);
    if (!value || *value < 0) return {};
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, double(*value) / 1e6);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string oneLine(std::string_view value) {
    std::string text(value);
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both digits must be there and both must be hexadecimal: "%20" becomes a space, while
        // "%2G" or a "%" at the very end stays as it was written.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += char(value);
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string text(GVariant* value) {
    // Null is allowed, so a failed lookup can be passed straight in and reads as an empty string.
    // Strings are copied out, so the result outlives the variant.
    if (!value) return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        // Several artists read as one line, as players show them.
        std::string joined;
        gsize count = 0;
        const gchar** items = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i) joined += (i ? ", " : "") + std::string(items[i]);
        // Frees only the array; the strings in it belong to the variant.
        g_free(items);
        return joined;
    }
    return {};
}

// A count of microseconds in whichever integer (or floating) type the player sent it.
std::optional<int64_t> micros(GVariant* value) {
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
    // Capped first, since a larger unsigned value would turn negative in the conversion.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
        return int64_t(std::min<guint64>(g_variant_get_uint64(value), guint64(INT64_MAX)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        double d = g_variant_get_double(value);
        // Converting a NaN, an infinity or a double outside int64_t's range is undefined, so those
        // give nothing.
        if (std::isfinite(d) && std::fabs(d) < 9e18) return int64_t(d);
    }
    return std::nullopt;
}

// Holds a GVariant reference for a scope.
struct Held {
    GVariant* value;
    ~Held() {
        if (value) g_variant_unref(value);
    }
};

// Only a playing track moves. From 10000000 at rate 1.5, two seconds later gives 13000000. The cap
// keeps the conversion back to an integer in range.
int64_t movedOn(const MprisPlayer& player, const PlayerMotion& motion, std::chrono::steady_clock::time_point now) {
    if (player.status != "Playing") return motion.position;
    const double elapsed = std::chrono::duration<double>(now - motion.at).count();
    const double moved = double(motion.position) + elapsed * motion.rate * 1e6;
    return moved > 9e18 ? INT64_MAX : int64_t(moved);
}

}  // namespace

void applyPlayerProperties(MprisPlayer& player, PlayerMotion& motion, GVariant* properties,
                           std::chrono::steady_clock::time_point now) {
    if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) return;
    // Where the track is now, by the old state: a new status or rate moves on from here.
    motion.position = movedOn(player, motion, now);
    // Position and time must change together, or the time already added would be counted again at
    // the next call. This comes before the loop, so the order of the keys in the dictionary does
    // not matter.
    motion.at = now;
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, but each value arrives with a reference of its own,
    // which Held gives back at the end of every pass.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        Held held{value};
        std::string_view name(key);
        if (name == "PlaybackStatus") {
            player.status = text(value);
        } else if (name == "Position") {
            // A position that is told replaces the calculated one; an unreadable one leaves the
            // calculated one standing.
            if (auto position = micros(value)) motion.position = *position;
        } else if (name == "Rate" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            double rate = g_variant_get_double(value);
            // A rate of 0 is kept and freezes the position; one that is negative, above 100 or not
            // finite counts as normal speed.
            motion.rate = std::isfinite(rate) && rate >= 0 && rate <= 100 ? rate : 1.0;
        } else if (name == "Metadata" && g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
            auto read = [&](const char* field) {
                Held item{g_variant_lookup_value(value, field, nullptr)};
                return text(item.value);
            };
            // Metadata replaces the whole track: a field missing from it is cleared, so nothing of
            // the previous track lingers.
            player.title = read("xesam:title");
            player.artist = read("xesam:artist");
            player.album = read("xesam:album");
            player.artURL = read("mpris:artUrl");
            player.trackID = read("mpris:trackid");
            Held length{g_variant_lookup_value(value, "mpris:length", nullptr)};
            auto microsLong = micros(length.value);
            player.length = microsLong && *microsLong >= 0 ? std::to_string(*microsLong) : std::string();
        }
    }
}

int64_t positionAt(const MprisPlayer& player, const PlayerMotion& motion, std::chrono::steady_clock::time_point now) {
    int64_t position = movedOn(player, motion, now);
    // An empty or zero length sets no upper bound. With a length of 12000000, a calculated
    // 13000000 is shown as 12000000.
    if (auto length = parseInteger<int64_t>(player.length); length && *length > 0) position = std::min(position, *length);
    return std::max<int64_t>(position, 0);
}

// One pass per rank, so list order decides only between players of the same rank. The result
// points into the caller's vector and is good only while that vector is unchanged.
const MprisPlayer* choosePlayer(const std::vector<MprisPlayer>& players) {
    // An idle player (no track at all) has nothing to show.
    auto hasTrack = [](const MprisPlayer& player) { return !player.title.empty() || !player.trackID.empty(); };
    for (const auto& player : players)
        if (hasTrack(player) && player.status == "Playing") return &player;
    for (const auto& player : players)
        if (hasTrack(player) && toLower(player.name) == "spotify") return &player;
    for (const auto& player : players)
        if (hasTrack(player)) return &player;
    return nullptr;
}

std::string nowPlayingFields(const MprisPlayer& player) {
    // Some players (Firefox) keep one track id for every track, so the id also carries what
    // tells tracks and their covers apart.
    std::string id = player.instance + ":" + player.trackID + ":" + player.title + ":" + player.artURL;
    std::vector<std::string> fields{player.name,         toLower(player.status), player.title,
                                    player.artist,       player.album,           seconds(player.length),
                                    seconds(player.position), player.artURL,     id};
    std::string line;
    // Each value is cleaned before it is joined, so the only tabs are the eight separators. Empty
    // values keep their place, and the columns never shift.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + oneLine(fields[i]);
    return line;
}

std::optional<std::string> MprisArtwork::download(const std::string& url) const {
    auto scheme = toLower(url.substr(0, url.find(':') + 1));
    if (scheme != "https:" && scheme != "http:") return std::nullopt;
    return url;
}

bool MprisArtwork::keepsDownload(std::string_view bytes) const { return looksLikePicture(bytes); }

// A file:// cover, read only when it is a picture: the player names the path, and what
// it names is served to the phone.
std::optional<std::string> MprisArtwork::local(const std::string& url) const {
    std::string_view rest = url;
    if (toLower(rest.substr(0, 7)) != "file://") return std::nullopt;
    rest.remove_prefix(7);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    // Decoded only after the host is removed, so an escaped character cannot change where the path
    // begins.
    auto bytes = readArtworkFile(percentDecoded(rest), limits_.maxBytes);
    if (!bytes || !looksLikePicture(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace pallimor
