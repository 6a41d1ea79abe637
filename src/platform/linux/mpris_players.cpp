#include "platform/linux/mpris_players.h"

#include "core/text.h"
#include "core/tool_runner.h"
#include "features/now_playing/artwork_file.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace pallimor {

namespace {

constexpr std::chrono::milliseconds kToolTimeout{5000};
// Separators no title carries, so tabs and line feeds inside values cannot move fields.
constexpr char kField = '\x1f';
constexpr char kRecord = '\x1e';
constexpr size_t kFieldCount = 10;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// Microseconds as decimal seconds; empty for anything else.
std::string seconds(std::string_view micros) {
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

// playerctl prints a D-Bus object path track id in single quotes.
std::string_view unquoted(std::string_view id) {
    if (id.size() >= 2 && id.front() == '\'' && id.back() == '\'') return id.substr(1, id.size() - 2);
    return id;
}

// A bus name's tail: letters, digits, "_", "-" and dots; nothing that could be read as an option.
bool isInstanceName(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += char(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> playerctlPollArguments() {
    std::string format;
    for (const char* field : {"playerName", "playerInstance", "status", "title", "artist", "album", "mpris:length",
                              "position", "mpris:artUrl", "mpris:trackid"}) {
        if (!format.empty()) format += kField;
        format += std::string("{{") + field + "}}";
    }
    return {"--all-players", "metadata", "--format", format + kRecord};
}

std::vector<MprisPlayer> readPlayerctlRecords(std::string_view output) {
    std::vector<MprisPlayer> players;
    for (std::string_view record : split(output, kRecord)) {
        // Each record is followed by playerctl's own line end.
        if (!record.empty() && record.front() == '\n') record.remove_prefix(1);
        auto f = split(record, kField);
        if (f.size() != kFieldCount || f[0].empty()) continue;
        players.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]),
                           std::string(f[5]), std::string(f[6]), std::string(f[7]), std::string(f[8]),
                           std::string(unquoted(f[9]))});
    }
    return players;
}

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
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + oneLine(fields[i]);
    return line;
}

MprisPlayers::MprisPlayers(std::string playerctl, std::string dbusSend, ArtworkLimits limits)
    : playerctl_(std::move(playerctl)), dbusSend_(std::move(dbusSend)), limits_(limits) {}

std::optional<std::string> MprisPlayers::poll(std::stop_token stop) {
    auto run = runTool({.program = playerctl_, .arguments = playerctlPollArguments(), .timeout = kToolTimeout, .stop = std::move(stop)});
    // With several players, one that has no track makes playerctl fail while the others print.
    auto players = readPlayerctlRecords(run.started && !run.timedOut ? run.text : std::string());
    const MprisPlayer* chosen = choosePlayer(players);
    std::lock_guard lock(lock_);
    chosenName_ = chosen ? chosen->name : std::string();
    chosenInstance_ = chosen ? chosen->instance : std::string();
    if (!chosen) return std::nullopt;
    return nowPlayingFields(*chosen);
}

// The player the last poll chose when `app` names it, else the player called `app`.
std::string MprisPlayers::instanceFor(const std::string& app) const {
    std::lock_guard lock(lock_);
    if (!chosenName_.empty() && app == chosenName_) return chosenInstance_;
    return toLower(app);
}

void MprisPlayers::send(const std::string& app, Transport command, std::stop_token stop) {
    auto instance = instanceFor(app);
    if (!isInstanceName(instance)) return;
    const char* verb = command == Transport::playPause ? "play-pause" : command == Transport::next ? "next" : "previous";
    (void)runTool({.program = playerctl_, .arguments = {"--player=" + instance, verb}, .timeout = kToolTimeout, .stop = std::move(stop)});
}

// MPRIS's Raise; players that cannot raise themselves ignore it.
void MprisPlayers::raise(const std::string& app, std::stop_token stop) {
    auto instance = instanceFor(app);
    if (!isInstanceName(instance)) return;
    (void)runTool({.program = dbusSend_,
                   .arguments = {"--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2." + instance,
                                 "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Raise"},
                   .timeout = kToolTimeout,
                   .stop = std::move(stop)});
}

std::optional<std::string> MprisPlayers::artworkDownload(const std::string&, const std::string& url) {
    auto scheme = toLower(url.substr(0, url.find(':') + 1));
    if (scheme != "https:" && scheme != "http:") return std::nullopt;
    return url;
}

bool MprisPlayers::keepsDownload(std::string_view bytes) const { return looksLikePicture(bytes); }

// A file:// cover, read only when it is a picture: the player names the path, and what
// it names is served to the phone.
std::optional<std::string> MprisPlayers::localArtwork(const std::string&, const std::string& url, std::stop_token) {
    std::string_view rest = url;
    if (toLower(rest.substr(0, 7)) != "file://") return std::nullopt;
    rest.remove_prefix(7);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto bytes = readArtworkFile(percentDecoded(rest), limits_.maxBytes);
    if (!bytes || !looksLikePicture(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace pallimor
