#pragma once
// The I/O of one connection over a stream (plain TCP or TLS over TCP). Every step runs
// on the connection's own strand; the request handler runs on the shared queue.
//
// Phases: reading → handling (the handler has the request) → closing (one answer), or
// streaming, or handed over; the end can come in any phase. Deadlines hold while reading
// and closing only: a stream watches its peer with a pending read instead, and a stream
// handed over belongs to its new owner.

#include "core/serial_queue.h"
#include "http/connection.h"
#include "http/connection_gate.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <memory>
#include <type_traits>
#include <utility>

namespace pallimor {

template <typename Stream>
class StreamConnection final : public HTTPConnection,
                               public std::enable_shared_from_this<StreamConnection<Stream>> {
public:
    StreamConnection(Stream stream, std::shared_ptr<RequestHandler> handler, SerialQueue& handlerQueue,
                     ConnectionLimits limits)
        : stream_(std::move(stream)),
          handler_(std::move(handler)),
          handlerQueue_(handlerQueue),
          limits_(limits),
          timer_(stream_.get_executor()) {}

    // Begins with the connection's place at the gate, which it gives up when it ends.
    void start(ConnectionTicket ticket) {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), ticket = std::move(ticket)]() mutable {
            self->ticket_ = std::move(ticket);
            self->begin();
        });
    }

    void cancel() override {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->close(); });
    }

    void setOnClose(std::function<void()> onClose) override {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), onClose = std::move(onClose)]() mutable {
            if (self->phase_ == Phase::handedOver) return;
            if (self->closed_) onClose();
            else self->onClose_ = std::move(onClose);
        });
    }

    void beginStream(std::string head) override {
        PieceState none = PieceState::none;
        if (!pieceState_.compare_exchange_strong(none, PieceState::ready)) return;  // not the first call
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), head = std::move(head)]() mutable {
            self->startStreaming(std::move(head));
        });
    }

    bool sendPiece(std::shared_ptr<const std::string> piece) override {
        PieceState ready = PieceState::ready;
        if (!piece || !pieceState_.compare_exchange_strong(ready, PieceState::taken)) return false;
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), piece = std::move(piece)]() mutable {
            self->offer(std::move(piece));
        });
        return true;
    }

    void takeOver(std::function<void(HandedOver)> onTaken) override {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), onTaken = std::move(onTaken)] {
            self->handOver(onTaken);
        });
    }

protected:
    void sendFinal(std::string bytes) override {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), bytes = std::move(bytes)]() mutable {
            self->write(std::move(bytes));
        });
    }

private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    static constexpr size_t kStreamSendBuffer = size_t(512) << 10;  // the system doubles it

    boost::asio::ip::tcp::socket& socket() {
        if constexpr (kTls) return stream_.next_layer();
        else return stream_;
    }

    void begin() {
        auto now = Clock::now();
        headDeadline_ = now + limits_.headTimeout;
        idleDeadline_ = now + limits_.idleTimeout;
        if constexpr (kTls) {
            watch();
            stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](boost::system::error_code ec) {
                                        if (ec) return self->close();
                                        self->readMore();
                                    });
        } else {
            readMore();
        }
    }

    using Clock = std::chrono::steady_clock;

    // The deadline in force: the head's and the silence limit while reading, the closing
    // one after a single answer, none otherwise.
    Clock::time_point nextDeadline() const {
        if (phase_ == Phase::reading) return head_ ? idleDeadline_ : std::min(headDeadline_, idleDeadline_);
        if (phase_ == Phase::closing) return closeDeadline_;
        return Clock::time_point::max();
    }

    // One timer per connection. Deadlines move as plain values (a read only pushes the
    // silence limit back); the timer wakes at the earliest it may matter and looks again.
    void watch() {
        if (closed_) return;
        Clock::time_point due = nextDeadline();
        if (due == Clock::time_point::max()) return;
        if (timerPending_ && timer_.expiry() <= due) return;  // it wakes in time to look again
        timerPending_ = true;
        timer_.expires_at(due);  // a wait already pending ends as aborted
        timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (ec == boost::asio::error::operation_aborted) return;
            self->timerPending_ = false;
            if (self->closed_) return;
            if (Clock::now() >= self->nextDeadline()) return self->close();
            self->watch();
        });
    }

    size_t nextReadSize() const {
        if (!head_) return 8192;  // heads are small; never buffer much before we know
        size_t wanted = head_->bodyOffset + head_->contentLength - buffer_.size();
        return std::clamp<size_t>(wanted, 1, limits_.maxRead);
    }

    void readMore() {
        if constexpr (!kTls) {
            if (!head_) return readHeadWhenReady();
        }
        watch();
        size_t used = buffer_.size();
        buffer_.resize(used + nextReadSize());
        stream_.async_read_some(boost::asio::buffer(buffer_.data() + used, buffer_.size() - used),
                                [self = this->shared_from_this(), used](boost::system::error_code ec, size_t n) {
                                    self->buffer_.resize(used + n);
                                    self->onRead(ec, n);
                                });
    }

    // A head arrives into a buffer no larger than what has come, so a stranger who
    // connects and says little holds little: the bytes are taken once they are there.
    // Reads at once while bytes are there, a few times (a whole head fits), then lets
    // other connections have the thread.
    void readHeadWhenReady() {
        std::array<char, 8192> arrived;
        for (int reads = 0; reads < 8; ++reads) {
            ssize_t got = ::recv(socket().native_handle(), arrived.data(), arrived.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got < 0 && errno == EINTR) continue;
            boost::system::error_code ec;
            if (got == 0) ec = boost::asio::error::eof;
            if (got < 0) ec.assign(errno, boost::system::system_category());
            size_t n = got > 0 ? size_t(got) : 0;
            // Whole powers of two: the buffer is never more than twice what it holds.
            if (buffer_.size() + n > buffer_.capacity()) buffer_.reserve(std::bit_ceil(buffer_.size() + n));
            buffer_.append(arrived.data(), n);
            if (!consume(ec, n)) return;
            if (head_) return readMore();  // the body comes the usual way
        }
        // The deadlines matter only once the connection has to wait: a head that is
        // there at once never arms the timer.
        watch();
        socket().async_wait(boost::asio::socket_base::wait_read, [self = this->shared_from_this()](boost::system::error_code ec) {
            if (self->closed_) return;
            if (ec) return self->close();
            self->readHeadWhenReady();
        });
    }

    void onRead(boost::system::error_code ec, size_t n) {
        if (consume(ec, n)) readMore();
    }

    // Takes in the bytes just read; true when more are wanted. Otherwise the connection
    // has moved on: closed, answered, or its request is with the handler.
    bool consume(boost::system::error_code ec, size_t n) {
        if (closed_) return false;
        if (n > 0) idleDeadline_ = Clock::now() + limits_.idleTimeout;
        if (!head_ && !unusable_ && !lookForHead()) return false;
        if (unusable_) buffer_ = std::string();
        if (!head_ && !ticket_.holdHead(buffer_.capacity())) {  // dropped for the budget
            close();
            return false;
        }
        if (head_ && buffer_.size() >= head_->bodyOffset + head_->contentLength) {
            size_t end = head_->bodyOffset + head_->contentLength;
            HTTPRequest request = std::move(head_->request);
            request.body.assign(buffer_, head_->bodyOffset, head_->contentLength);
            // Keep only bytes past the request, for a hand-over; usually there are none.
            buffer_ = buffer_.size() > end ? buffer_.substr(end) : std::string();
            dispatch(std::move(request));
            return false;
        }
        if (ec) {  // the peer finished sending, or the read failed
            close();
            return false;
        }
        return true;
    }

    // Parses the head once its blank line is in; false when the connection has moved on.
    bool lookForHead() {
        // The blank line may straddle two reads, so look a little behind the new bytes.
        size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
        scanned_ = buffer_.size();
        size_t end = std::string_view(buffer_).find("\r\n\r\n", from);
        if (end == std::string::npos ? buffer_.size() > limits_.maxHead : end > limits_.maxHead) {
            close();
            return false;
        }
        if (end == std::string::npos) return true;
        HeadResult parsed = parseHead(buffer_);
        if (parsed.state != HeadState::complete) {
            // Such a head never makes a request; keep draining until the peer gives up.
            unusable_ = true;
            return true;
        }
        head_ = std::move(parsed.head);
        ticket_.headDone();
        if (head_->framing != Framing::valid) {
            refuseFraming();
            return false;
        }
        if (head_->contentLength == 0) return true;  // a request without a body needs no decision
        size_t limit = handler_->bodyLimit(head_->request);
        if (limit == 0) {
            buffer_.erase(0, head_->bodyOffset);  // what follows the head is early bytes
            dispatch(std::move(head_->request));
            return false;
        }
        if (head_->contentLength > std::min(limit, limits_.maxBody)) {
            answerUnread(413, "too large");
            return false;
        }
        return true;
    }

    // A request that cannot be framed has no known end, so nothing after its head can be
    // trusted. It is refused before the access code is looked at: the answer depends on
    // the bytes alone and tells a stranger nothing about the routes.
    void refuseFraming() {
        if (head_->framing == Framing::unsupported) return answerUnread(501, "not implemented");
        answerUnread(400, "bad request");
    }

    // Answers without the handler and without reading the body; the polite close then
    // drops whatever the peer still sends.
    void answerUnread(int status, std::string_view text) {
        phase_ = Phase::handling;
        buffer_ = std::string();
        this->respond(status, text);
    }

    // The handler runs right here, on this connection's thread, whenever the queue is
    // free: a request then costs no hand-off between threads and back.
    void dispatch(HTTPRequest request) {
        phase_ = Phase::handling;
        handlerHere_ = true;
        handlerQueue_.dispatch([handler = handler_, request = std::move(request), self = this->shared_from_this()]() mutable {
            handler->handle(std::move(request), self);
        });
        handlerHere_ = false;
        if (phase_ == Phase::closing && !closed_) send();
    }

    void write(std::string bytes) {
        if (phase_ != Phase::handling || closed_) return;
        phase_ = Phase::closing;
        // The closing deadline holds from the start of the write, so a peer that never
        // reads cannot keep the connection and its answer.
        closeDeadline_ = Clock::now() + limits_.closeTimeout;
        outgoing_ = std::move(bytes);
        // Answered by the handler running right here: the answer goes once the handler
        // is done, so the queue is not held while it is written and the connection closed.
        if (!handlerHere_) send();
    }

    void send() {
        if constexpr (!kTls) {
            // Most answers fit the socket's buffer and go at once. They are held back a
            // moment (MSG_MORE) so that the end, which follows at once, leaves in the same
            // packet: one packet fewer for both sides to handle.
            size_t sent = 0;
            while (sent < outgoing_.size()) {
                ssize_t n = ::send(socket().native_handle(), outgoing_.data() + sent, outgoing_.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
                if (n > 0) sent += size_t(n);
                else if (n < 0 && errno == EINTR) continue;
                else break;  // the buffer is full, or the write failed: the asynchronous write carries on or reports it
            }
            if (sent == outgoing_.size()) {
                outgoing_ = std::string();
                return closeWhenPeerDone();
            }
            outgoing_.erase(0, sent);
        }
        // Only an answer that has to wait needs the deadline watched. A timer still
        // pending from the reading looks at it when it wakes.
        if (!timerPending_) watch();
        boost::asio::async_write(stream_, boost::asio::buffer(outgoing_),
                                 [self = this->shared_from_this()](boost::system::error_code, size_t) {
                                     self->outgoing_ = std::string();
                                     self->closeWhenPeerDone();
                                 });
    }

    // After the answer: let the peer read it all and close first, so our close never
    // turns into a reset that destroys unread bytes. Gives up after closeTimeout.
    void closeWhenPeerDone() {
        if (closed_) return;
        closeDeadline_ = Clock::now() + limits_.closeTimeout;
        if constexpr (kTls) {
            ticket_.lingering();
            watch();
            stream_.async_shutdown([self = this->shared_from_this()](boost::system::error_code) { self->close(); });
        } else {
            boost::system::error_code ignored;
            socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            finSent_ = true;
            if (drained()) return;
            ticket_.lingering();  // may be dropped for a newcomer while it waits
            awaitEnd();
        }
    }

    // Drops what the peer still sends; true once the peer's end (or a failure) has closed
    // the connection. A peer that has read the answer has often closed by now, so its end
    // is read at once and nothing waits, not even a timer. Reads a few times while bytes
    // are there, then lets other connections have the thread.
    bool drained() {
        std::array<char, 4096> scrap;
        for (int reads = 0; reads < 8; ++reads) {
            ssize_t got = ::recv(socket().native_handle(), scrap.data(), scrap.size(), MSG_DONTWAIT);
            if (got > 0 || (got < 0 && errno == EINTR)) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            close();
            return true;
        }
        return false;
    }

    void awaitEnd() {
        watch();
        socket().async_wait(boost::asio::socket_base::wait_read, [self = this->shared_from_this()](boost::system::error_code ec) {
            if (self->closed_) return;
            if (ec) return self->close();
            if (!self->drained()) self->awaitEnd();
        });
    }

    void startStreaming(std::string head) {
        if (phase_ != Phase::handling || closed_) {
            pieceState_.store(PieceState::ended);
            waiting_.reset();
            return;
        }
        phase_ = Phase::streaming;
        buffer_ = std::string();
        // No deadline from here on; a timer still pending from the reading finds none.
        keepAlive();
        watchPeer();
        writeHead(std::move(head));
    }

    // A peer that vanishes without a word (a laptop shut, a network gone) sends nothing
    // for the pending read to see: the system's keep-alive probes find it within about a
    // minute and fail the read, however long the stream pauses between pieces.
    void keepAlive() {
        boost::system::error_code ignored;
        socket().set_option(boost::asio::socket_base::keep_alive(true), ignored);
        // Pieces go out as they come, not held back waiting for the peer's acknowledgements.
        if constexpr (!kTls) socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        int fd = socket().native_handle();
        // Room for a whole piece (a camera picture is about 100 KB) in the system's buffer,
        // so it goes out in one write instead of in slices as the peer acknowledges; a
        // fixed size also bounds what a peer that stops reading holds there.
        int room = int(kStreamSendBuffer);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
        for (auto [option, value] : {std::pair{TCP_KEEPIDLE, 30}, {TCP_KEEPINTVL, 10}, {TCP_KEEPCNT, 3}})
            setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
#endif
    }

    // While streaming, a read stays pending so that a peer that fails ends the connection;
    // whatever the peer sends is dropped. A peer that has finished sending may still be
    // reading (some players shut their sending side once the request is out), and at this
    // end that looks the same as a peer that closed: the stream goes on, and a peer that
    // has gone shows when a write fails or its system resets the connection.
    void watchPeer() {
        stream_.async_read_some(boost::asio::buffer(discard()), [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
            if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated)
                return self->watchForFailure();
            if (ec) return self->close();
            self->watchPeer();
        });
    }

    // With nothing more to read, the socket's error state is what tells that the peer
    // has gone: a reset, or the keep-alive probes going unanswered.
    void watchForFailure() {
        if (closed_) return;
        socket().async_wait(boost::asio::socket_base::wait_error,
                            [self = this->shared_from_this()](boost::system::error_code) { self->close(); });
    }

    void offer(std::shared_ptr<const std::string> piece) {
        // Closed, or answered otherwise: the offer stays taken, as the stream has ended.
        if (closed_ || (phase_ != Phase::handling && phase_ != Phase::streaming)) return;
        // Before the head's step (an offer from another thread may overtake it) or while
        // the head is written, the piece waits for it.
        if (phase_ == Phase::streaming && !headWriting_) writePiece(std::move(piece));
        else waiting_ = std::move(piece);
    }

    void writeHead(std::string head) {
        headWriting_ = true;
        outgoing_ = std::move(head);
        boost::asio::async_write(stream_, boost::asio::buffer(outgoing_),
                                 [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
                                     self->headWriting_ = false;
                                     self->outgoing_ = std::string();
                                     if (ec) return self->close();
                                     if (!self->closed_ && self->waiting_) self->writePiece(std::move(self->waiting_));
                                 });
    }

    void writePiece(std::shared_ptr<const std::string> piece) {
        piece_ = std::move(piece);
        boost::asio::async_write(stream_, boost::asio::buffer(*piece_),
                                 [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
                                     self->piece_.reset();
                                     if (ec) return self->close();
                                     if (!self->closed_) self->pieceState_.store(PieceState::ready);
                                 });
    }

    void handOver(const std::function<void(HandedOver)>& onTaken) {
        if (phase_ != Phase::handling || closed_) return;
        phase_ = Phase::handedOver;
        closed_ = true;  // nothing of this connection touches the stream again
        timer_.cancel();
        onClose_ = nullptr;
        ticket_.release();  // the new owner keeps its own count
        onTaken(HandedOver{std::move(stream_), std::move(buffer_)});
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        if (phase_ == Phase::streaming) {
            pieceState_.store(PieceState::ended);
            waiting_.reset();
        }
        timer_.cancel();
        boost::system::error_code ignored;
        // The end goes out even if a child process holds a copy of the socket.
        if (!finSent_) socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        buffer_ = std::string();
        ticket_.release();
        if (auto onClose = std::move(onClose_)) {
            onClose_ = nullptr;
            onClose();
        }
    }

    Stream stream_;
    std::shared_ptr<RequestHandler> handler_;
    SerialQueue& handlerQueue_;
    ConnectionLimits limits_;
    boost::asio::steady_timer timer_;
    bool timerPending_ = false;
    Clock::time_point headDeadline_;   // to finish the head
    Clock::time_point idleDeadline_;   // silence while the request is incomplete
    Clock::time_point closeDeadline_;  // after the answer
    enum class Phase : uint8_t { reading, handling, closing, streaming, handedOver };
    Phase phase_ = Phase::reading;
    std::string buffer_;
    size_t scanned_ = 0;
    std::optional<RequestHead> head_;
    bool unusable_ = false;
    bool closed_ = false;
    bool finSent_ = false;  // our side of a plain connection is shut
    bool handlerHere_ = false;  // the handler runs on this thread, inside dispatch()
    std::string outgoing_;  // the answer, or the stream's head
    // A stream's pieces. `taken` holds from an accepted offer until its write ends, so at
    // most one piece waits (behind the head) or is being written.
    enum class PieceState : uint8_t { none, ready, taken, ended };
    std::atomic<PieceState> pieceState_{PieceState::none};
    std::shared_ptr<const std::string> waiting_, piece_;
    bool headWriting_ = false;
    // Where bytes the peer sends after its request go; made only for connections that
    // get that far.
    std::array<char, 4096>& discard() {
        if (!discard_) discard_ = std::make_unique<std::array<char, 4096>>();
        return *discard_;
    }
    std::unique_ptr<std::array<char, 4096>> discard_;
    ConnectionTicket ticket_;
    std::function<void()> onClose_;
};

}  // namespace pallimor
