#pragma once
// The phone's media stream: a secure WebSocket on which a phone proves it holds the access
// code and then sends its microphone audio and camera pictures. Every message is one type
// letter and a payload: "H" with the code (first message only), "A" with 16-bit PCM for
// the audio output, "V" with one JPEG picture, kept as the latest frame and handed on,
// "S" with 16-bit PCM to dictate and "E" (with an optional locale) to end the dictation:
// the connection's dictation session hears those elsewhere and its replies go back to the
// phone as text messages of JSON.
//
// Everything of the listener and its connections runs on the "phone-media" queue, one
// message at a time across all phones; the latest frame is read from other threads under
// `lock_`.

#include "core/console.h"
#include "core/memory_pressure.h"
#include "core/result.h"
#include "core/serial_queue.h"
#include "features/offers/live_dictation.h"
#include "features/phone_media/audio_out.h"
#include "http/connection_gate.h"
#include "tls/tls_identity.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

struct PhoneMediaLimits {
    // Anyone on the network can open connections without the code, so those that have not
    // shown it are few and short-lived: closed when the code has not come in time, and
    // when too many wait at once, the oldest of the newcomer's address goes first (of
    // anyone's only when all of them together are too many). A neighbour who floods the
    // port so ends its own connections, not the phone's that is still shaking hands.
    std::chrono::milliseconds authTimeout{std::chrono::seconds(5)};
    size_t maxUnauthenticated = 32;
    size_t maxUnauthenticatedPerPeer = 4;
    size_t maxMessage = size_t(8) << 20;  // bytes; a larger message closes with 1009
};

// The newest camera picture and when it came; nothing before the first.
struct CameraFrame {
    std::shared_ptr<const std::string> jpeg;
    std::optional<std::chrono::steady_clock::time_point> at;
};

class PhoneConnection;

class PhoneMediaServer : public std::enable_shared_from_this<PhoneMediaServer> {
public:
    using FrameHandler = std::function<void(const std::shared_ptr<const std::string>& jpeg)>;

    // `queue` outlives the server. `audio` may be null: audio is then dropped. `giveBack`
    // returns memory to the system once a flood of connections (or of large messages) has
    // passed and their buffers are freed.
    PhoneMediaServer(SerialQueue& queue, std::string accessCode, std::shared_ptr<AudioOut> audio, ConsoleLine say,
                     PhoneMediaLimits limits = {}, MemoryPressure::GiveBack giveBack = nullptr);

    // Called on the queue, outside the lock, with every picture; set before starting.
    void setOnFrame(FrameHandler onFrame) { onFrame_ = std::move(onFrame); }
    // Where "S" and "E" go; without it they are ignored like any unknown type. Set before
    // starting; it outlives the server's connections.
    void setDictation(LiveDictation* dictation) { dictation_ = dictation; }
    // Listens on `port` (0: any free one) with TLS presenting `identity`; fails with the
    // reason when the identity or the port cannot be used.
    Result<void> startWebSocket(uint16_t port, const TLSIdentity& identity);
    // Stops listening and ends every connection; returns once they are closed. Not from the queue.
    void stop();
    uint16_t port() const { return port_; }

    // One message of a phone that showed the code: plays "A", keeps and hands on "V",
    // ignores any other type. On the queue.
    void handle(char type, std::string_view payload);
    CameraFrame latestFrame() const;

private:
    friend class PhoneConnection;
    void accept();
    void admit(boost::asio::ip::tcp::socket socket);
    // The connection's code was right.
    bool authenticate(uint64_t id, std::string_view code);
    void ended(uint64_t id);

    SerialQueue& queue_;
    const std::string accessCode_;
    const std::shared_ptr<AudioOut> audio_;
    const ConsoleLine say_;
    const PhoneMediaLimits limits_;
    // Counts the connections that are not streaming, from their start until their memory
    // is freed: a flood is over when few are left.
    const std::shared_ptr<MemoryPressure> pressure_;

    mutable std::mutex lock_;  // guards latestFrame_ and lastFrameAt_
    std::shared_ptr<const std::string> latestFrame_;
    std::optional<std::chrono::steady_clock::time_point> lastFrameAt_;
    FrameHandler onFrame_;
    LiveDictation* dictation_ = nullptr;

    // On the queue only.
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::optional<boost::asio::ip::tcp::acceptor> wsListener_;
    std::optional<boost::asio::steady_timer> retry_;
    uint16_t port_ = 0;
    bool stopped_ = false;
    uint64_t nextID_ = 1;
    std::map<uint64_t, std::weak_ptr<PhoneConnection>> connections_;  // oldest first
    // The places of those still without the code; showing it gives the place up.
    const std::shared_ptr<ConnectionGate> unauthenticatedGate_;
    std::map<uint64_t, ConnectionTicket> unauthenticated_;
};

}  // namespace pallimor
