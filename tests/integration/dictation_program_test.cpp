// Live dictation through the running program: speech made by flite streamed over the
// phone's secure WebSocket as "S" messages, the words coming back as they are heard, the
// final text after "E", and the upload of the same recording answered from it.

#include "eventually.h"
#include "running_program.h"
#include "spoken_wav.h"
#include "ws_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDidNotCatchThat = "Didn't catch that. Try again a little closer to the tablet";
constexpr const char* kTooLong = "That recording is longer than 6 minutes. Record a shorter note";

std::map<std::string, std::string> ownConfig(const TempFolder& home, const TempFolder& temp) {
    return {{"XDG_CONFIG_HOME", (home.path() / ".config").string()}, {"TMPDIR", temp.path().string()}};
}

// The samples of one of flite's WAV files (16 kHz mono 16-bit), as bytes.
std::string pcmOf(const std::string& wav) {
    auto at = wav.find("data");
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? std::string() : wav.substr(at + 8);
}

std::string silence(std::chrono::milliseconds length) { return std::string(size_t(length.count()) * 32, '\0'); }

// Sends `pcm` as "S" messages of 100 ms each; in real time (as a phone's microphone gives
// it) unless `fast`.
void stream(PhoneSocket& phone, const std::string& pcm, bool fast = false) {
    constexpr size_t kChunk = 3200;
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < pcm.size(); at += kChunk) {
        ASSERT_TRUE(phone.send("S" + pcm.substr(at, kChunk)));
        if (fast) continue;
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
}

// The replies up to and including the final text or the error.
std::vector<json> replies(PhoneSocket& phone) {
    std::vector<json> got;
    while (auto message = phone.receive(300s)) {
        got.push_back(json::parse(*message));
        if (!got.back().contains("partial")) break;
    }
    return got;
}

// A phone that showed the code.
struct Phone : PhoneSocket {
    explicit Phone(const RunningProgram& program) : PhoneSocket(program.port() + 3) { send("H" + program.accessCode()); }
};

// Sees the recordings the transcriber writes while it decodes one.
class RecordingsWritten {
public:
    explicit RecordingsWritten(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~RecordingsWritten() { close(fd_); }
    // How many were written since the last look.
    int count() {
        int found = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(fd_, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len && std::string_view(event->name).starts_with("zevo-note-")) ++found;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return found;
    }

private:
    int fd_;
};

TEST(DictationProgram, WordsComeAsTheyAreSpokenThenTheFinalTextAndTheUploadIsAnsweredFromIt) {
    TempFolder home, temp;
    RunningProgram program({}, home.path(), ownConfig(home, temp));
    program.output("Speech recognition permission: allowed", 30s);
    const std::string wav = spoken("Remember to buy milk and bread tomorrow morning");
    ASSERT_FALSE(wav.empty());
    const std::string pcm = pcmOf(wav);

    Phone phone(program);
    stream(phone, pcm);
    phone.send("Een-GB");
    auto got = replies(phone);
    ASSERT_GE(got.size(), 2u) << "no words before the end";
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        ASSERT_TRUE(got[i].contains("partial")) << got[i];
        EXPECT_FALSE(got[i]["partial"].get<std::string>().empty());
        if (i) EXPECT_NE(got[i]["partial"], got[i - 1]["partial"]) << "only words that changed are sent";
    }
    ASSERT_TRUE(got.back().contains("final")) << got.back();
    const std::string text = got.back()["final"];
    EXPECT_NE(text.find("milk"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("Remember")) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    EXPECT_EQ(got.back().size(), 1u);

    // The same recording uploaded: the same text, and no decoding (which writes the
    // recording to a file first).
    RecordingsWritten written(temp.path());
    auto uploaded = httpPost(program.port(), "/transcribe?k=" + program.accessCode(), wav, "audio/wav");
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    EXPECT_EQ(json::parse(uploaded.body)["text"], text);
    EXPECT_EQ(written.count(), 0);
    // A recording one sample longer is another one: decoded as ever.
    std::string longer = wavFile(1, 1, 16000, 16, pcm + std::string(2, '\0'));
    auto other = httpPost(program.port(), "/transcribe?k=" + program.accessCode(), longer, "audio/wav");
    ASSERT_EQ(other.status, 200) << other.body;
    EXPECT_NE(json::parse(other.body)["text"].get<std::string>().find("milk"), std::string::npos);
    EXPECT_EQ(written.count(), 1);

    // The next audio on the same connection starts the next dictation.
    stream(phone, pcmOf(spoken("Call the doctor on Friday")), true);
    phone.send("E");
    got = replies(phone);
    ASSERT_TRUE(got.back().contains("final")) << got.back();
    EXPECT_NE(got.back()["final"].get<std::string>().find("doctor"), std::string::npos) << got.back();
    EXPECT_EQ(got.back()["final"].get<std::string>().find("milk"), std::string::npos) << got.back();
}

TEST(DictationProgram, NothingHeardOrTooLongEndsInTheUploadsMessagesAndOtherMessagesAreUnchanged) {
    TempFolder home, temp;
    RunningProgram program({}, home.path(), ownConfig(home, temp));
    program.output("Speech recognition permission: allowed", 30s);
    Phone phone(program);
    for (bool anything : {false, true}) {
        if (anything) stream(phone, silence(2s), true);
        phone.send("E");
        auto got = replies(phone);
        ASSERT_EQ(got.size(), 1u) << got.back();
        EXPECT_EQ(got[0], json({{"error", kDidNotCatchThat}}));
    }
    // Past six minutes nothing more is heard, and the dictation ends as an upload would.
    stream(phone, silence(361s), true);
    phone.send("E");
    EXPECT_EQ(replies(phone).back(), json({{"error", kTooLong}}));
    // Unknown types are still ignored and pictures still kept, between dictations too.
    std::string picture = "\xFF\xD8\xFF\xE0" + std::string(24, 'p') + "\xFF\xD9";
    phone.send("Xwhatever");
    phone.send("V" + picture);
    EXPECT_TRUE(eventually([&] { return httpGet(program.port(), "/camera.jpg?k=" + program.accessCode()).body == picture; }));
    EXPECT_TRUE(phone.answersPing());
    // Dictation needs the code like everything else on the socket.
    PhoneSocket stranger(program.port() + 3);
    stranger.send("S" + silence(100ms));
    EXPECT_NE(program.output("Stream: rejected a bad token").find("Stream: rejected a bad token"), std::string::npos);
}

// A phone whose connection drops goes on with a new connection and a new dictation; the
// dropped one's engine is free again for it (and for more than the engines there are).
TEST(DictationProgram, AConnectionDroppedMidNoteLeavesTheNextDictationToGoOn) {
    TempFolder home, temp;
    RunningProgram program({}, home.path(), ownConfig(home, temp));
    program.output("Speech recognition permission: allowed", 30s);
    const std::string first = pcmOf(spoken("Remember to buy milk and bread tomorrow morning"));
    for (int drop = 0; drop < 3; ++drop) {
        Phone phone(program);
        stream(phone, first);
        auto heard = phone.receive(60s);
        ASSERT_TRUE(heard);
        EXPECT_TRUE(json::parse(*heard).contains("partial")) << *heard;
    }  // gone without a word, dictation unfinished
    Phone phone(program);
    stream(phone, pcmOf(spoken("Water the plants in the garden this evening")));
    phone.send("E");
    auto got = replies(phone);
    ASSERT_TRUE(got.back().contains("final")) << got.back();
    const std::string text = got.back()["final"];
    EXPECT_NE(text.find("garden"), std::string::npos) << text;
    EXPECT_EQ(text.find("milk"), std::string::npos) << text;
}

// Five minutes of speech, fed faster than it was spoken: the final text covers all of it.
TEST(DictationProgram, AFiveMinuteNoteEndsInItsWholeText) {
    TempFolder home, temp;
    RunningProgram program({}, home.path(), ownConfig(home, temp));
    program.output("Speech recognition permission: allowed", 30s);
    const std::string opening = pcmOf(spoken("Remember to buy milk and bread tomorrow morning"));
    const std::string middle = pcmOf(spoken("The meeting with the design team moved to three o'clock. "
                                            "Send the report to my manager before lunch. "
                                            "Pay the electricity bill by the end of the month."));
    const std::string closing = pcmOf(spoken("Water the plants in the garden this evening"));
    std::string pcm = opening + silence(500ms);
    const size_t fiveMinutes = size_t(300) * 32000;
    while (pcm.size() + middle.size() + closing.size() < fiveMinutes) pcm += middle + silence(400ms);
    pcm += closing + silence(500ms);
    ASSERT_GT(pcm.size(), size_t(290) * 32000);

    Phone phone(program);
    stream(phone, pcm, true);
    phone.send("E");
    auto got = replies(phone);
    ASSERT_TRUE(got.back().contains("final")) << got.back();
    const std::string text = got.back()["final"];
    EXPECT_TRUE(text.starts_with("Remember")) << text.substr(0, 80);
    EXPECT_NE(text.find("garden", text.size() - 60), std::string::npos) << text.substr(text.size() - 80);
    EXPECT_GT(std::count(text.begin(), text.end(), ' '), 500) << "five minutes of words";
}

}  // namespace
}  // namespace pallimor::test
