/*
 * Builds a small certificate chain with openssl, starts a Python HTTPS server on it and learns the
 * port from the first line the server prints. From then on test and server meet in one temporary
 * folder: setScript() rewrites the replies there and requests() parses the log. The server is
 * killed and reaped before that folder goes away.
 */
#pragma once
// Test support: the account service stand-in (account_service.py) over real HTTPS, with
// a certificate from a small authority of the test's own, which the client is told to
// trust through the extra-authority setting.

#include "running_program.h"

#include "core/files.h"
#include "tls/openssl_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pallimor::test {

class FakeAccountService {
public:
    // `script`: "METHOD /path" → [status, body] (or a list of those, one per call).
    explicit FakeAccountService(const nlohmann::json& script = nlohmann::json::object()) {
        const auto dir = folder_.path();
        setScript(script);
        std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        // A failing step is recorded as a test failure, yet the constructor goes on. The order
        // counts: the last step signs server.csr with the authority's key, so both must exist by
        // then.
        auto run = [&](std::vector<std::string> args) { EXPECT_TRUE(runOpenSSL("/usr/bin/openssl", dir, args)); };
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
             "-out", "ca.pem", "-days", "30", "-subj", "/CN=Test account authority"});
        run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "30",
             "-extfile", "server.ext", "-out", "server.pem"});

        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = std::string(PALLIMOR_SOURCE_DIR) + "/tests/support/account_service.py";
        std::vector<std::string> args{"python3", program, (dir / "server.pem").string(), (dir / "server.key").string(),
                                      (dir / "script.json").string(), (dir / "log.jsonl").string(),
                                      (dir / "ca.pem").string(), (dir / "ca.key").string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Without this the loop below would wait forever on a server that died before printing, as
        // our own write end would keep the pipe open.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = line.empty() ? 0 : std::stoi(line);
        EXPECT_NE(port_, 0) << "the account service stand-in did not start";
    }
    ~FakeAccountService() {
        // pid_ starts as -1, and kill(-1) would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void setScript(const nlohmann::json& script) { std::ofstream(folder_.path() / "script.json") << script.dump(); }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path authority() const { return folder_.path() / "ca.pem"; }
    // Every request so far, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream log(folder_.path() / "log.jsonl");
        // A line that is not complete JSON makes parse() throw; a log that does not exist yet
        // gives an empty list.
        for (std::string line; std::getline(log, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace pallimor::test
