#pragma once
// Offered by voice notes: dictation of audio that a phone streams over its media socket.
// Each connection opens a session; its dictations follow one another: audio starts one when
// none is running, the end finishes it, the next audio starts the next.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pallimor {

class LiveDictation {
public:
    // Sends the phone one reply, a JSON text: {"partial": …}, {"final": …} or {"error": …}.
    // Called from whatever thread the words were heard on.
    using Reply = std::function<void(std::string json)>;

    class Session {
    public:
        // Dropping the session drops a dictation still running; no reply follows.
        virtual ~Session() = default;
        // 16 kHz mono signed 16-bit little-endian samples. Returns at once: the words are
        // heard elsewhere.
        virtual void audio(std::string_view pcm) = 0;
        // The recording ended: exactly one final text or error follows.
        virtual void end(std::string_view locale) = 0;
    };

    virtual ~LiveDictation() = default;
    virtual std::unique_ptr<Session> open(Reply reply) = 0;
};

}  // namespace pallimor
