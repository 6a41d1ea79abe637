#pragma once
// What now playing needs from the system's music players. The platform layer picks one
// backend at start (AppleScript where osascript exists, MPRIS elsewhere). A polled
// backend runs a tool to completion on the caller's thread, bounded by the tool's
// time-out; a backend that follows the players' own signals answers at once.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pallimor {

enum class Transport { playPause, next, previous };

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;

    // A backend that hears of every change itself takes `onChange`, calls it (from its own
    // thread) after each change, and returns true: poll() is then cheap and is read when
    // told and when asked, never on a timer. An empty `onChange` ends the telling, and once
    // this returns no call of the old one is running. A polled backend returns false.
    virtual bool watch(std::function<void()> onChange) {
        (void)onChange;
        return false;
    }

    // One poll: the player's nine tab-separated fields, or nothing when no player answered.
    virtual std::optional<std::string> poll(std::stop_token stop) = 0;
    // Sends a transport command to the player named `app` (as the poll named it).
    virtual void send(const std::string& app, Transport command, std::stop_token stop) = 0;
    // Brings the player named `app` to the front, where it can be.
    virtual void raise(const std::string& app, std::stop_token stop) = 0;

    // The artwork of a newly seen track that must be downloaded: its http(s) URL.
    virtual std::optional<std::string> artworkDownload(const std::string& app, const std::string& url) = 0;
    // Whether what that download brought may be served as the cover; a player whose URL
    // anyone may set keeps only what is a picture.
    virtual bool keepsDownload(std::string_view bytes) const {
        (void)bytes;
        return true;
    }
    // The artwork of a newly seen track that is had here (a local file, the player itself).
    virtual std::optional<std::string> localArtwork(const std::string& app, const std::string& url,
                                                    std::stop_token stop) = 0;
};

}  // namespace pallimor
