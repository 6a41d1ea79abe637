// Music with the AppleScript backend against a fake osascript (a real child process that
// logs every script it gets and answers from files the test writes), and artwork
// downloads from a loopback HTTP server.
#include "features/now_playing/artwork_download.h"
#include "features/now_playing/now_playing.h"
#include "platform/macos/apple_script_players.h"

#include "core/files.h"
#include "eventually.h"
#include "fake_tool.h"
#include "running_program.h"

#include "shared_threads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The poll script, line by line as the players' scripting expects it.
const char* const kPollLines[] = {
    R"(set out to "")",
    R"(if application "Spotify" is running then)",
    R"(  tell application "Spotify")",
    R"(    try)",
    R"(      set t to current track)",
    R"(      set out to "Spotify" & tab & (player state as text) & tab & (name of t) & tab & (artist of t) & tab & (album of t) & tab & ((duration of t) / 1000) & tab & player position & tab & (artwork url of t) & tab & (id of t))",
    R"(    end try)",
    R"(  end tell)",
    R"(end if)",
    R"(if application "Music" is running then)",
    R"(  tell application "Music")",
    R"(    try)",
    R"(      if player state is playing or out is "" then)",
    R"(        set t to current track)",
    R"(        set out to "Music" & tab & (player state as text) & tab & (name of t) & tab & (artist of t) & tab & (album of t) & tab & (duration of t) & tab & player position & tab & "" & tab & (persistent ID of t))",
    R"(      end if)",
    R"(    end try)",
    R"(  end tell)",
    R"(end if)",
    R"(return out)",
};

// A fake osascript in a temporary folder: "-e SCRIPT" is logged (each script followed by a
// line "--"); the poll script prints the file "now"; the Music artwork script writes the
// file "cover" where the script says; anything else prints nothing.
class FakeOsascript {
public:
    // The tool accepts exactly "-e SCRIPT" and exits with 2 otherwise. It logs the script before
    // it answers, so a test can see a script in the log while the answer is still on its way. The
    // poll script is known by its first line; the artwork script by a phrase inside it, and sed
    // then cuts the target path out of the line ending in "with write permission".
    FakeOsascript() {
        // The paths become part of the shell script's text, so each is quoted for the shell.
        auto q = [&](const std::string& name) { return shellQuoted((folder_.path() / name).string()); };
        tool_ = writeTool(folder_.path(), "osascript",
                          "[ \"$1\" = -e ] && [ $# -eq 2 ] || exit 2\n"
                          "printf '%s\\n--\\n' \"$2\" >> " + q("log") + "\n"
                          "case \"$2\" in\n"
                          "'set out to \"\"'*) cat " + q("now") + " 2>/dev/null ;;\n"
                          "*'raw data of artwork'*) [ -f " + q("cover") + " ] || exit 1\n"
                          "  file=$(printf '%s' \"$2\" | sed -n 's/.*POSIX file \"\\(.*\\)\") with write permission$/\\1/p')\n"
                          "  cat " + q("cover") + " > \"$file\" ;;\n"
                          "esac");
    }
    std::string tool() const { return tool_.string(); }
    std::filesystem::path folder() const { return folder_.path(); }
    // Replaces the whole answer. The stream is a temporary, so the file is flushed and closed when
    // the statement ends, and polls from then on read the new line. An empty string stands for no
    // player.
    void playing(const std::string& line) { std::ofstream(folder_.path() / "now", std::ios::trunc) << line; }
    // Until this is called there is no "cover" file, and the artwork script exits with 1, as for a
    // track without artwork.
    void cover(const std::string& bytes) { std::ofstream(folder_.path() / "cover", std::ios::binary) << bytes; }
    // Splits the log at its separators, oldest script first. A missing log gives an empty list.
    std::vector<std::string> scripts() const {
        auto text = readFile(folder_.path() / "log").value_or("");
        std::vector<std::string> out;
        // The separator "\n--\n" is 4 characters long. With the log "a\n--\nb\n--\n" the first end
        // is 1 and the next start 5, then end 6 and start 10, where the search finds nothing more.
        // Text whose separator has not been written yet is left out, so a half-logged script is
        // not returned.
        for (size_t start = 0, end; (end = text.find("\n--\n", start)) != std::string::npos; start = end + 4)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    size_t count(const std::function<bool(const std::string&)>& match) const {
        auto all = scripts();
        return size_t(std::count_if(all.begin(), all.end(), match));
    }
    // Compares the whole script, and counts polls that have begun: the count rises before the
    // answer is read. Tests that need an answer to have taken effect wait for the snapshot, or for
    // several further polls.
    size_t polls() const { return count([](const std::string& s) { return s == nowPlayingScript(); }); }
    size_t artworkScripts() const {
        return count([](const std::string& s) { return s.find("raw data of artwork") != std::string::npos; });
    }

private:
    TempFolder folder_;
    std::filesystem::path tool_;
};

// The limits go to both the players and the config, and artwork files go into the fake's folder.
// Declare the fake before the object made here: locals are destroyed in reverse order, so the
// folder then outlives everything that uses it.
std::unique_ptr<NowPlaying> makeMusic(const FakeOsascript& fake, std::chrono::milliseconds period, ArtworkLimits limits = {}) {
    return std::make_unique<NowPlaying>(std::make_unique<AppleScriptPlayers>(fake.tool(), fake.folder(), limits),
                                   test::sharedThreads().workers(), NowPlayingConfig{.pollPeriod = period, .settle = 250ms, .artwork = limits});
}

TEST(NowPlaying, PollScriptIsHandedOverVerbatim) {
    std::string expected;
    // Joins the lines with a line feed between them and none at the end: only the first pass finds
    // the string empty and adds no separator.
    for (const char* line : kPollLines) expected += (expected.empty() ? "" : "\n") + std::string(line);
    // Checks the table itself, so a slip in editing it shows up here rather than as a mismatch in
    // the product's script.
    ASSERT_EQ(expected.size(), 792u);
    EXPECT_EQ(nowPlayingScript(), expected);

    FakeOsascript fake;
    auto music = makeMusic(fake, 1h);
    EXPECT_EQ(music->snapshot(), Json::object());  // before the first poll
    music->start();
    // With a period of an hour only the poll made at the start falls within the test, so waiting
    // for exactly one is sound.
    ASSERT_TRUE(eventually([&] { return fake.polls() == 1; }));
    EXPECT_EQ(fake.scripts().front(), expected);
    EXPECT_EQ(music->snapshot(), Json::object());  // the tool printed nothing
}

// Follows the number of artwork scripts through three stages: one track polled repeatedly, the
// same track returning after a gap, and a new track that has no artwork. The cover and the line
// are in place before the start, so the first poll already finds a track.
TEST(NowPlaying, MusicAppArtworkIsFetchedOncePerTrack) {
    FakeOsascript fake;
    const std::string jpeg = "\xFF\xD8\xFF\xE0 first cover";
    fake.cover(jpeg);
    // The fields are app, state, title, artist, album, duration, position, artwork address and id.
    // Music has no artwork address, hence the two tabs in a row. The decimal commas are
    // deliberate: "215,4" must come out as 215.4.
    fake.playing("Music\tplaying\tTitle\tArtist\tAlbum\t215,4\t3,5\t\tPERSISTENT1\n");
    auto music = makeMusic(fake, 50ms);
    music->start();
    // The track appears in the snapshot before its artwork has to be there, so the test waits for
    // the flag. The default covers the empty snapshot, which has no such key.
    ASSERT_TRUE(eventually([&] { return music->snapshot().value("hasArt", false); }));
    EXPECT_EQ(music->snapshot(), (Json{{"app", "Music"}, {"playing", true}, {"title", "Title"}, {"artist", "Artist"},
                                         {"album", "Album"}, {"duration", 215.4}, {"position", 3.5},
                                         {"id", "PERSISTENT1"}, {"hasArt", true}}));
    EXPECT_EQ(music->artwork(), jpeg);
    // The artwork file is the per-user temporary folder's "pallimor-art".
    EXPECT_EQ(readFile(fake.folder() / "pallimor-art"), jpeg);
    // Script 0 is the first poll and script 1 the artwork request that its track set off.
    EXPECT_NE(fake.scripts().at(1).find("POSIX file \"" + (fake.folder() / "pallimor-art").string() + "\")"), std::string::npos);

    // Five polls of an unchanged id must still leave a single artwork script.
    ASSERT_TRUE(eventually([&] { return fake.polls() >= 5; }));
    EXPECT_EQ(fake.artworkScripts(), 1u);

    // A spell with no player keeps the artwork: the same track coming back needs no fetch.
    fake.playing("");
    ASSERT_TRUE(eventually([&] { return music->snapshot().empty(); }));
    fake.playing("Music\tpaused\tTitle\tArtist\tAlbum\t215,4\t3,5\t\tPERSISTENT1\n");
    // The id is the same as before the gap, only the state differs. The flag must be true as soon
    // as the track is back, with the count of artwork scripts still at 1.
    ASSERT_TRUE(eventually([&] { return !music->snapshot().empty(); }));
    EXPECT_EQ(music->snapshot()["hasArt"], true);
    EXPECT_EQ(fake.artworkScripts(), 1u);

    // A new track without artwork: hasArt false, 404 material, and no retry.
    std::remove((fake.folder() / "cover").c_str());
    fake.playing("Music\tplaying\tOther\tArtist\tAlbum\t100\t1\t\tPERSISTENT2\n");
    ASSERT_TRUE(eventually([&] { return music->snapshot().value("id", "") == "PERSISTENT2"; }));
    // Counts from the moment the new track is seen. Three more polls give a retry ample occasion
    // to show, yet the total stays at 2: one script for each track.
    size_t polls = fake.polls();
    ASSERT_TRUE(eventually([&] { return fake.polls() >= polls + 3; }));
    EXPECT_EQ(music->snapshot()["hasArt"], false);
    // The first track's cover must not be handed out for the second one.
    EXPECT_FALSE(music->artwork());
    EXPECT_EQ(fake.artworkScripts(), 2u);
}

TEST(NowPlaying, NextIsFollowedByAFreshPollAndUnknownWordsDoNothing) {
    FakeOsascript fake;
    fake.playing("Music\tplaying\tTitle\tArtist\tAlbum\t1\t1\t\tID\n");
    auto music = makeMusic(fake, 1h);  // no tick after the first: every later poll is the command's
    music->start();
    // Waits for the track as well as the poll, because the command is addressed to the app that
    // the snapshot names.
    ASSERT_TRUE(eventually([&] { return fake.polls() == 1 && music->snapshot().value("id", "") == "ID"; }));

    // Words are matched exactly, so "Next" with a capital counts as unknown. These go before the
    // real command; had one been sent, it would upset the positions and the count checked below.
    music->control("stop");
    music->control("");
    music->control("Next");
    fake.playing("Music\tplaying\tSecond\tArtist\tAlbum\t1\t1\t\tID2\n");
    // Taken before the command is given, so the measured time includes the whole settling delay.
    // Slowness of the machine can only lengthen it, which keeps the lower bound of 250 ms
    // reliable.
    auto sent = std::chrono::steady_clock::now();
    music->control("next");
    ASSERT_TRUE(eventually([&] { return music->snapshot().value("id", "") == "ID2"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 250ms);
    auto scripts = fake.scripts();
    // The first poll, its artwork try, the one command, the fresh poll (and its artwork try).
    ASSERT_GE(scripts.size(), 4u);
    EXPECT_EQ(scripts[2], "tell application \"Music\" to next track");
    EXPECT_EQ(scripts[3], nowPlayingScript());
    // The unknown words sent nothing: the one command is all there is besides polls and covers.
    EXPECT_EQ(fake.count([](const std::string& s) {
        // Leaves out polls and artwork requests, so whatever remains is a command to a player.
        return s != nowPlayingScript() && s.find("raw data of artwork") == std::string::npos;
    }), 1u);
}

// With no "now" file the snapshot stays empty, and commands fall back to Spotify. The log should
// read poll, command, poll, command, poll, activate.
TEST(NowPlaying, EmptySnapshotAddressesSpotify) {
    FakeOsascript fake;
    auto music = makeMusic(fake, 1h);
    music->start();
    ASSERT_TRUE(eventually([&] { return fake.polls() == 1; }));
    music->control("playpause");
    music->control("previous");
    // One poll from the start and one after each of the two commands. Waiting for the third keeps
    // the opening script at position 5.
    ASSERT_TRUE(eventually([&] { return fake.polls() == 3; }));
    music->openPlayer();
    ASSERT_TRUE(eventually([&] { return fake.scripts().size() >= 6; }));
    auto scripts = fake.scripts();
    ASSERT_EQ(scripts.size(), 6u);
    EXPECT_EQ(scripts[1], "tell application \"Spotify\" to playpause");
    EXPECT_EQ(scripts[3], "tell application \"Spotify\" to previous track");
    EXPECT_EQ(scripts[5], "tell application \"Spotify\" to activate");
}

TEST(NowPlaying, StopEndsAPollInProgress) {
    TempFolder folder;
    auto started = folder.path() / "started";
    // The marker file shows that the tool is running. With exec the sleep takes the shell's place,
    // so there is one process to end and no child left behind it.
    auto tool = writeTool(folder.path(), "osascript", "touch " + shellQuoted(started.string()) + "\nexec sleep 60");
    NowPlaying music(std::make_unique<AppleScriptPlayers>(tool.string(), folder.path()), test::sharedThreads().workers(), {.pollPeriod = 1h});
    music.start();
    // Stopping earlier could come before the child exists, and the test would then prove nothing
    // about a poll in progress.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    auto began = std::chrono::steady_clock::now();
    music.stop();
    // The tool would sleep for 60 seconds, so returning this soon means the poll was cut short and
    // not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
    EXPECT_EQ(music.snapshot(), Json::object());
}

// A loopback HTTP server: each request gets the answer the test set for its path. A path
// may be held until the test releases it.
class CoverServer {
public:
    // Binds to port 0, so the system picks a free port, and getsockname reads back which. A failed
    // socket call gives a descriptor that bind refuses, so it ends in the same exception. The
    // thread starts last, when the port is known and every member is built.
    CoverServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. Both flags are set first, so a held answer is let go and the serving loop
    // will not go round again; shutting the socket down wakes the blocked accept. The serving
    // thread is joined before the client threads, since until then it may still add to their list.
    ~CoverServer() {
        done_ = true;
        release_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (auto& client : clients_) client.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void answer(const std::string& path, std::string raw) {
        // Client threads look answers up while the test may still be setting them.
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(raw);
    }
    // Holds one path at a time; a second call replaces the first. The string is not under the
    // mutex, so set it before the first request is made.
    void hold(const std::string& path) { held_ = path; }
    // Final for this server: the flag is never cleared, so a path held afterwards is answered
    // without delay.
    void release() { release_ = true; }
    int requests() const { return requests_; }
    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!done_) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            // Each connection has a thread of its own, so a held answer does not keep other
            // requests waiting.
            clients_.emplace_back([this, client] {
                std::string head;
                char buffer[4096];
                // A request head may arrive in pieces; it is complete at the first blank line.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = read(client, buffer, sizeof buffer);
                    if (n <= 0) break;
                    head.append(buffer, size_t(n));
                }
                // Counted before any hold, so a test can tell that a held request has arrived
                // while its answer is still kept back.
                ++requests_;
                // Skips "GET " and takes what precedes the next space. In "GET /cover HTTP/1.1"
                // that space is at 10, so 10 - 4 = 6 characters give "/cover".
                auto path = head.substr(4, head.find(' ', 4) - 4);
                // The 30 seconds bound the wait if the test never releases the path.
                if (path == held_) eventually([this] { return release_.load(); }, 30s);
                std::string raw;
                {
                    std::lock_guard lock(mutex_);
                    // Copied under the lock, so the sending below needs no lock. A path without an
                    // answer gets a 404.
                    raw = answers_.count(path) ? answers_[path] : "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
                }
                // One write may take only part of the answer, so the rest is sent from where it
                // stopped.
                for (size_t sent = 0; sent < raw.size();) {
                    ssize_t n = write(client, raw.data() + sent, raw.size() - sent);
                    if (n <= 0) break;
                    sent += size_t(n);
                }
                close(client);
            });
        }
    }

    int fd_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> clients_;  // only the serving thread adds, and it has ended before they are joined
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::string held_;
    std::atomic<bool> release_{false}, done_{false};
    std::atomic<int> requests_{0};
};

// The length is taken from the body, so an empty body announces 0. The status can be replaced to
// give an error page that otherwise looks like a picture.
std::string ok(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ArtworkDownload, OnlyABoundedTwoHundredWithABodyIsACover) {
    CoverServer server;
    const std::string cover = "\xFF\xD8\xFF\xE0 cover bytes";
    server.answer("/cover", ok(cover));
    server.answer("/error", ok("<html>Not found</html>", "404 Not Found"));
    server.answer("/empty", ok(""));
    // Twice the limit of 1000 bytes set below.
    server.answer("/big", ok(std::string(2000, 'x')));
    server.answer("/moved", "HTTP/1.1 302 Found\r\nLocation: /cover\r\nContent-Length: 0\r\n\r\n");
    // A redirect must not lead from HTTP to a local file; the same address is also tried directly
    // below.
    server.answer("/to-file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    server.answer("/slow", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");  // never sends the body
    server.hold("/slow");
    // Loopback addresses are normally refused, so the check is switched off to reach this server.
    ArtworkLimits limits{.maxBytes = 1000, .downloadTimeout = 500ms, .awayFromThisComputer = false};

    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {server.url("/cover"), cover},
        {server.url("/error"), std::nullopt},
        {server.url("/empty"), std::nullopt},
        {server.url("/big"), std::nullopt},
        {server.url("/moved"), cover},
        {server.url("/to-file"), std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"missing value", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(downloadArtwork(url, limits, {}), expected) << url;

    auto started = std::chrono::steady_clock::now();
    // Nothing releases this path during the call, so only the 500 ms timeout can end it. The 5
    // seconds below leave room for a slow machine.
    EXPECT_FALSE(downloadArtwork(server.url("/slow"), limits, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A player's URL could name a service on this computer or a neighbour's router: such a
// download is never made, whatever the port, and an address is judged after name lookup.
TEST(ArtworkDownload, NeverReachesThisComputerOrALinkLocalNeighbour) {
    CoverServer server;
    // A real answer is ready, so a download that got through would return a value and fail the
    // check.
    server.answer("/secret", ok("\xFF\xD8\xFF\xE0 not for the phone"));
    const std::string port = std::to_string(server.port());
    for (const std::string& url : {server.url("/secret"), "http://localhost:" + port + "/secret",
                                   "http://[::ffff:127.0.0.1]:" + port + "/secret", "http://0.0.0.0:" + port + "/secret",
                                   "http://127.1.2.3:" + port + "/secret"})
        EXPECT_FALSE(downloadArtwork(url, ArtworkLimits{.downloadTimeout = 2000ms}, {})) << url;
    // No request arrived at all: the addresses are refused beforehand, and not merely the results
    // thrown away.
    EXPECT_EQ(server.requests(), 0);

    auto address = [](const char* text) {
        sockaddr_storage storage{};
        // Tries the text as IPv4 first, then as IPv6, and sets the family that fits, since the
        // check needs it to know how to read the address.
        if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) storage.ss_family = AF_INET;
        else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr) == 1) storage.ss_family = AF_INET6;
        return storage;
    };
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"127.255.0.9", true},   {"0.0.0.0", true},        {"169.254.169.254", true},
        {"::1", true},        {"::", true},            {"fe80::1", true},        {"::ffff:127.0.0.1", true},
        {"::ffff:169.254.1.1", true}, {"192.168.1.20", false}, {"10.0.0.1", false}, {"93.184.216.34", false},
        {"2606:2800:220:1::", false}, {"::ffff:93.184.216.34", false},
    };
    for (const auto& [text, offLimits] : cases) {
        auto storage = address(text);
        EXPECT_EQ(isOffLimitsForDownloads(reinterpret_cast<const sockaddr*>(&storage)), offLimits) << text;
    }
}

TEST(NowPlaying, SpotifyCoverIsStoredOnlyForTheTrackStillPlaying) {
    CoverServer server;
    const std::string cover = "\xFF\xD8\xFF\xE0 spotify cover";
    server.answer("/a", ok(cover));
    server.answer("/late", ok("\xFF\xD8\xFF\xE0 late cover"));
    server.answer("/error", ok("<html>Not found</html>", "404 Not Found"));
    server.hold("/late");
    FakeOsascript fake;
    auto line = [&](const std::string& id, const std::string& path) {
        // Here the eighth field carries the cover's address, which points at the test's server.
        return "Spotify\tplaying\tT\tA\tB\t221,4\t85,104\t" + server.url(path) + "\t" + id + "\n";
    };
    fake.playing(line("spotify:track:late", "/late"));
    auto music = makeMusic(fake, 50ms, {.awayFromThisComputer = false});  // the covers are served here
    music->start();
    // The count rises before the hold, so 1 means that the late cover is now in flight.
    ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));

    // The next track starts while the first cover is still on its way: that cover is
    // dropped. Downloads run one at a time, so the late one is settled before the next.
    fake.playing(line("spotify:track:a", "/a"));
    ASSERT_TRUE(eventually([&] { return music->snapshot().value("id", "") == "spotify:track:a"; }));
    // Certain at this point, because the late cover is still held and the second download waits
    // behind it.
    EXPECT_EQ(music->snapshot()["hasArt"], false);
    server.release();
    ASSERT_TRUE(eventually([&] { return music->snapshot().value("hasArt", false); }));
    EXPECT_EQ(music->artwork(), cover);
    // One request for the late cover and one for this track's; the dropped cover was not fetched
    // again.
    EXPECT_EQ(server.requests(), 2);

    // An error page is not a cover, and is not asked for again on every poll.
    fake.playing(line("spotify:track:b", "/error"));
    // Needs both: the request shows that the error page was asked for, the id that the snapshot
    // has moved on to this track.
    ASSERT_TRUE(eventually([&] { return server.requests() == 3 && music->snapshot().value("id", "") == "spotify:track:b"; }));
    size_t polls = fake.polls();
    ASSERT_TRUE(eventually([&] { return fake.polls() >= polls + 3; }));
    EXPECT_FALSE(music->artwork());
    EXPECT_EQ(music->snapshot()["hasArt"], false);
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(fake.artworkScripts(), 0u);  // Spotify's cover is never asked of the player
}

}  // namespace
}  // namespace pallimor::test
