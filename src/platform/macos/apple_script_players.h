#pragma once
// Now playing through AppleScript: Spotify and the Music app answer scripts handed to
// osascript. The scripts are fixed texts; only the player's name and the artwork file's
// path are put into them.

#include "core/tool_runner.h"
#include "features/now_playing/artwork_limits.h"
#include "features/now_playing/player_backend.h"

#include <filesystem>
#include <string>

namespace pallimor {

// Asks Spotify, then the Music app, without launching either; prints the nine fields.
const std::string& nowPlayingScript();
// Writes the Music app's current artwork into `file`.
std::string musicArtworkScript(const std::string& file);

// osascript -e SCRIPT, bounded to 5 seconds.
ToolResult runScript(const std::string& tool, const std::string& script, std::stop_token stop);
// osascript -e SCRIPT with a 5-second bound: its output as UTF-8, or nothing when it
// failed, timed out or printed something else.
std::optional<std::string> osascript(const std::string& tool, const std::string& script, std::stop_token stop);

class AppleScriptPlayers final : public PlayerBackend {
public:
    // `tempFolder`: the per-user folder for the Music app's artwork file.
    AppleScriptPlayers(std::string tool, std::filesystem::path tempFolder, ArtworkLimits limits = {});

    std::optional<std::string> poll(std::stop_token stop) override;
    void send(const std::string& app, Transport command, std::stop_token stop) override;
    void raise(const std::string& app, std::stop_token stop) override;
    std::optional<std::string> artworkDownload(const std::string& app, const std::string& url) override;
    std::optional<std::string> localArtwork(const std::string& app, const std::string& url, std::stop_token stop) override;

    std::filesystem::path artworkFile() const;

private:
    std::string tool_;
    std::filesystem::path tempFolder_;
    ArtworkLimits limits_;
};

}  // namespace pallimor
