#pragma once
// Test support: the far end of one loopback connection, plain or TLS (the server's
// certificate is not checked), that can keep its receive buffer small and stop reading;
// and a throwaway server certificate for a TLS listener.

#include "tls/tls_identity.h"

#include <boost/asio/ssl/context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pallimor::test {

// A self-signed P-256 certificate for 127.0.0.1 with its key, made in memory.
inline TLSIdentity throwawayIdentity() {
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::shared_ptr<X509> certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_set_pubkey(certificate.get(), key.get());
    if (!key || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("throwaway certificate");
    return {certificate, key, {}};
}

// A TLS server context presenting a throwaway identity.
inline std::shared_ptr<boost::asio::ssl::context> throwawayServerContext() {
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    TLSIdentity identity = throwawayIdentity();
    if (SSL_CTX_use_certificate(context->native_handle(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context->native_handle(), identity.key.get()) != 1)
        throw std::runtime_error("throwaway certificate");
    return context;
}

class LoopbackPeer {
public:
    // Connects to 127.0.0.1:port (and shakes hands when `tls`). A `receiveBuffer` above 0
    // fixes the socket's receive buffer, so a peer that stops reading stalls the sender soon.
    // `from`, an address of 127.0.0.0/8, makes the peer a host of its own to the server.
    LoopbackPeer(uint16_t port, bool tls, int receiveBuffer = 0, const char* from = nullptr)
        : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval slice{0, 20'000};  // reads wake often enough to keep their own deadlines
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                throw std::runtime_error("bind");
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect");
        }
        if (!tls) return;
        context_.reset(SSL_CTX_new(TLS_client_method()));
        ssl_.reset(SSL_new(context_.get()));
        SSL_set_fd(ssl_.get(), fd_);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int done; (done = SSL_connect(ssl_.get())) != 1;) {
            if (SSL_get_error(ssl_.get(), done) != SSL_ERROR_WANT_READ || std::chrono::steady_clock::now() > until)
                throw std::runtime_error("TLS handshake");
        }
    }
    ~LoopbackPeer() { close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;

    void send(std::string_view bytes) {
        if (ssl_) SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        else ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Reads until `into` holds `size` bytes, the connection closes or `wait` passes.
    // Reports whether the connection closed.
    bool read(std::string& into, size_t size, std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        char buffer[65536];
        while (into.size() < size && std::chrono::steady_clock::now() < until) {
            long n = receive(buffer, std::min(sizeof buffer, size - into.size()));
            if (n == 0) return true;
            if (n > 0) into.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }
    bool readUntilClosed(std::string& into, std::chrono::milliseconds wait) { return read(into, SIZE_MAX, wait); }

    // Says it will send nothing more (TLS's goodbye first, when over TLS) and goes on reading.
    void finishSending() {
        if (ssl_) SSL_shutdown(ssl_.get());
        ::shutdown(fd_, SHUT_WR);
    }

    // Closes at once, without a TLS goodbye, like a browser tab going away.
    void close() {
        if (fd_ < 0) return;
        ssl_.reset();
        ::close(fd_);
        fd_ = -1;
    }

private:
    // Bytes read (above 0), 0 when the connection closed, -1 when nothing came in time.
    long receive(char* buffer, size_t size) {
        if (ssl_) {
            int n = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
            if (n > 0) return n;
            bool wouldBlock = SSL_get_error(ssl_.get(), n) == SSL_ERROR_WANT_READ;
            ERR_clear_error();
            return wouldBlock ? -1 : 0;
        }
        ssize_t n = recv(fd_, buffer, size, 0);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    }

    int fd_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

}  // namespace pallimor::test
