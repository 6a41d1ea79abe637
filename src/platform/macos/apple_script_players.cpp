/*
 * Drives the two players by running short AppleScripts through osascript, each as its own process
 * with its own time limit. Polling returns the script's tab-separated line unparsed, while
 * commands are sent without reporting failure. Artwork takes one of two paths: Spotify's web
 * address is passed back for download, and the Music app's image goes through a file in the
 * temporary folder. Text put into a script is checked first for characters that would break its
 * string literal.
 */
#include "platform/macos/apple_script_players.h"

#include "core/text.h"
#include "core/tool_runner.h"
#include "features/now_playing/artwork_file.h"

namespace pallimor {

namespace {

constexpr std::chrono::milliseconds kScriptTimeout{5000};

// A name that could end the script's string literal is never put into a script.
bool isSafeName(const std::string& app) {
    // A quote would close the literal early, a backslash would escape the closing quote, and a
    // line break would split the one-line command. An empty name is refused as well.
    return !app.empty() && app.find_first_of("\"\\\r\n") == std::string::npos;
}

void tellApplication(const std::string& tool, const std::string& app, const std::string& verb, std::stop_token stop) {
    // A refused name and a failed script both end silently: the caller gets no result either way.
    if (isSafeName(app)) (void)osascript(tool, "tell application \"" + app + "\" to " + verb, std::move(stop));
}

}  // namespace

// The fields are player, state, title, artist, album, duration, position, artwork address and
// track id. Spotify's duration is divided by 1000, so 215000 becomes 215 seconds like the Music
// app's. The Music app has no artwork address, and its empty string keeps the id in ninth place.
const std::string& nowPlayingScript() {
    // Each "is running" test stands outside its tell block, because telling an application to do
    // something can launch it. The Music app replaces Spotify's line only when it is playing or
    // Spotify gave none, so a paused Music app does not hide Spotify. An error inside a try block
    // leaves "out" as it was.
    static const std::string script =
        "set out to \"\"\n"
        "if application \"Spotify\" is running then\n"
        "  tell application \"Spotify\"\n"
        "    try\n"
        "      set t to current track\n"
        "      set out to \"Spotify\" & tab & (player state as text) & tab & (name of t) & tab & (artist of t) & tab & "
        "(album of t) & tab & ((duration of t) / 1000) & tab & player position & tab & (artwork url of t) & tab & (id of t)\n"
        "    end try\n"
        "  end tell\n"
        "end if\n"
        "if application \"Music\" is running then\n"
        "  tell application \"Music\"\n"
        "    try\n"
        "      if player state is playing or out is \"\" then\n"
        "        set t to current track\n"
        "        set out to \"Music\" & tab & (player state as text) & tab & (name of t) & tab & (artist of t) & tab & "
        "(album of t) & tab & (duration of t) & tab & player position & tab & \"\" & tab & (persistent ID of t)\n"
        "      end if\n"
        "    end try\n"
        "  end tell\n"
        "end if\n"
        "return out";
    return script;
}

std::string musicArtworkScript(const std::string& file) {
    // The path goes into the literal unescaped, so the caller must refuse quotes and backslashes
    // first. Setting the end of file to 0 before writing matters when the file exists: a 50 KB
    // image over an 80 KB one would otherwise keep 30 KB of the old data.
    return "tell application \"Music\" to set d to raw data of artwork 1 of current track\n"
           "set f to open for access (POSIX file \"" +
           file + "\") with write permission\nset eof f to 0\nwrite d to f\nclose access f";
}

ToolResult runScript(const std::string& tool, const std::string& script, std::stop_token stop) {
    return runTool({.program = tool, .arguments = {"-e", script}, .timeout = kScriptTimeout, .stop = std::move(stop)});
}

std::optional<std::string> osascript(const std::string& tool, const std::string& script, std::stop_token stop) {
    auto run = runScript(tool, script, std::move(stop));
    // Empty output counts as nothing even after a clean exit, so a caller that needs to tell
    // success from failure for a silent script uses runScript instead.
    if (!run.succeeded() || run.text.empty() || !isValidUtf8(run.text)) return std::nullopt;
    return std::move(run.text);
}

AppleScriptPlayers::AppleScriptPlayers(std::string tool, std::filesystem::path tempFolder, ArtworkLimits limits)
    : tool_(std::move(tool)), tempFolder_(std::move(tempFolder)), limits_(limits) {}

std::optional<std::string> AppleScriptPlayers::poll(std::stop_token stop) {
    return osascript(tool_, nowPlayingScript(), std::move(stop));
}

void AppleScriptPlayers::send(const std::string& app, Transport command, std::stop_token stop) {
    // Whatever is neither playPause nor next falls through to "previous track", so a new Transport
    // value needs its own case here.
    const char* verb = command == Transport::playPause ? "playpause" : command == Transport::next ? "next track" : "previous track";
    tellApplication(tool_, app, verb, std::move(stop));
}

// Launches the player when it is not running.
void AppleScriptPlayers::raise(const std::string& app, std::stop_token stop) { tellApplication(tool_, app, "activate", std::move(stop)); }

std::optional<std::string> AppleScriptPlayers::artworkDownload(const std::string& app, const std::string& url) {
    // Spotify names a web address ("missing value" when it has none).
    auto scheme = toLower(url.substr(0, url.find(':') + 1));
    // The scheme is compared with its colon, in lower case: "HTTPS:" passes as "https:". Without a
    // colon, find gives npos, adding 1 wraps it to 0, and the empty prefix is refused; that is how
    // "missing value" drops out.
    if (app != "Spotify" || (scheme != "https:" && scheme != "http:")) return std::nullopt;
    return url;
}

std::filesystem::path AppleScriptPlayers::artworkFile() const {
    std::string folder = tempFolder_.string();
    // The separator is added only when absent, so "/tmp" and "/tmp/" give the same file path.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "pallimor-art";
}

// The Music app hands its artwork only through a file; it is overwritten by the next fetch.
std::optional<std::string> AppleScriptPlayers::localArtwork(const std::string& app, const std::string&, std::stop_token stop) {
    if (app != "Music") return std::nullopt;
    auto file = artworkFile();
    // musicArtworkScript places this path between quotes, so a path that would break out of them
    // is refused before any script runs.
    if (file.string().find_first_of("\"\\") != std::string::npos) return std::nullopt;
    // The script prints nothing when it worked, so its exit status is what tells.
    if (!runScript(tool_, musicArtworkScript(file.string()), std::move(stop)).succeeded()) return std::nullopt;
    return readArtworkFile(file, limits_.maxBytes);
}

}  // namespace pallimor
