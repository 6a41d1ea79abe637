#pragma once
// Test support: a TLS client that verifies the server against a given CA file, asks one
// HTTP request and reports the certificate it was shown; certificate name helpers; and
// a runner for other command-line tools (curl, python3) without a shell.

#include "running_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace pallimor::test {

inline std::string commonName(X509* certificate) {
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
    return text;
}

// "IP:…" and "DNS:…" entries in the order the certificate lists them.
inline std::vector<std::string> altNames(X509* certificate) {
    std::vector<std::string> names;
    auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; general && i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                                 static_cast<size_t>(ASN1_STRING_length(name->d.dNSName))));
        } else if (name->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = {};
            int length = ASN1_STRING_length(name->d.iPAddress);
            inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
            names.push_back(std::string("IP:") + text);
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

inline Certificate readPemCertificate(const std::filesystem::path& file) {
    FILE* in = std::fopen(file.c_str(), "r");
    X509* certificate = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);
    return {certificate, X509_free};
}

struct TLSReply {
    bool verified = false;  // handshake done and the certificate checked against the CA for `host`
    HTTPReply http;
    std::string commonName;
    std::vector<std::string> altNames;
    std::string protocol;  // "TLSv1.3", …
};

// Connects to 127.0.0.1:port and checks the server's certificate against `caFile` for
// `host` (an IP address or a DNS name), then sends GET `target`.
inline TLSReply httpsGet(uint16_t port, const std::string& target, const std::filesystem::path& caFile,
                         const std::string& host = "127.0.0.1") {
    TLSReply reply;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    int fd = connectToLoopback(port);
    if (fd < 0) return reply;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) == 1 && SSL_get_verify_result(ssl.get()) == X509_V_OK) {
        reply.verified = true;
        reply.protocol = SSL_get_version(ssl.get());
        if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
            reply.commonName = commonName(peer);
            reply.altNames = altNames(peer);
            X509_free(peer);
        }
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
        std::string raw;
        char buffer[16384];
        for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<size_t>(n));
        reply.http = parseReply(raw);
    }
    ERR_clear_error();
    close(fd);
    return reply;
}

struct Handshake {
    std::string protocol;  // "TLSv1.2", …; empty when the server refused the offer
    std::string cipher;    // OpenSSL's name of the suite chosen
};

// Offers the server on 127.0.0.1:port only the TLS 1.2 suites `ciphers` (OpenSSL names),
// up to `highest` version, without checking its certificate. The client itself allows
// every suite, so a refusal can only be the server's.
inline Handshake offerCiphers(uint16_t port, const std::string& ciphers, int highest = TLS1_2_VERSION) {
    Handshake result;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_max_proto_version(context.get(), highest);
    if (SSL_CTX_set_cipher_list(context.get(), ciphers.c_str()) != 1) return result;
    int fd = connectToLoopback(port);
    if (fd < 0) return result;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) == 1) {
        result.protocol = SSL_get_version(ssl.get());
        result.cipher = SSL_get_cipher_name(ssl.get());
    }
    ERR_clear_error();
    close(fd);
    return result;
}

// Asks GET `target` twice on 127.0.0.1:port, up to `highest` version, the second time
// offering the session of the first; true when the server resumed it and answered 200.
inline bool resumesSession(uint16_t port, const std::string& target, int highest) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_max_proto_version(context.get(), highest);
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, SSL_SESSION_free);
    bool resumed = false;
    for (int round = 0; round < 2; ++round) {
        int fd = connectToLoopback(port);
        if (fd < 0) return false;
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        if (session) SSL_set_session(ssl.get(), session.get());
        std::string reply;
        if (SSL_connect(ssl.get()) == 1) {
            std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
            char buffer[4096];
            for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
            resumed = SSL_session_reused(ssl.get()) == 1;
            session.reset(SSL_get1_session(ssl.get()));  // a TLS 1.3 ticket arrives after the handshake
            SSL_shutdown(ssl.get());
        }
        ERR_clear_error();
        close(fd);
        if (!reply.starts_with("HTTP/1.1 200 ")) return false;
    }
    return resumed;
}

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output only
};

// Runs a tool found on PATH with exactly these arguments and collects its output.
inline CommandResult runCommand(std::vector<std::string> arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    CommandResult result;
    char buffer[4096];
    for (ssize_t n; started == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace pallimor::test
