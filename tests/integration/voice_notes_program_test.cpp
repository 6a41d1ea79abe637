// Voice notes through the running program: a recording becomes text, the text becomes a
// note file, and the note route's rules on what it is given.

#include "running_program.h"
#include "spoken_wav.h"
#include "eventually.h"

#include "core/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace pallimor {
namespace {

using test::httpPost;
using test::RunningProgram;
using test::TempFolder;

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) out.push_back(entry.path());
    return out;
}

TEST(VoiceNotesProgram, ARecordingBecomesTextAndTheTextANoteFile) {
    TempFolder temp;
    RunningProgram program({}, {}, {{"TMPDIR", temp.path().string()}});
    program.output("Speech recognition permission: allowed", std::chrono::seconds(30));
    const std::string k = "?k=" + program.accessCode();

    auto heard = httpPost(program.port(), "/transcribe" + k, test::spoken("Remember to buy milk and bread"), "audio/wav");
    ASSERT_EQ(heard.status, 200) << heard.body;
    std::string text = nlohmann::json::parse(heard.body).at("text");
    EXPECT_NE(text.find("milk"), std::string::npos) << text;
    for (const auto& file : filesIn(temp.path()))  // the recording's file is gone
        EXPECT_FALSE(file.filename().string().starts_with("zevo-note-")) << file;

    auto saved = httpPost(program.port(), "/note" + k, "text=" + std::string("%20%20") + "Buy%20milk%0Aand%20bread%0A%20");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "ok");
    auto notes = filesIn(program.home() / "Notes");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(readFile(notes[0]), "Buy milk\\\nand bread");  // Markdown: a hard line break
    EXPECT_TRUE(notes[0].filename().string().ends_with(" Buy milk and bread.md")) << notes[0];
}

// Resident memory of a process, in MB.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The speech model holds about 100 MB: the service takes it only when the Voice view says
// someone is about to speak, and says at start whether it could.
TEST(VoiceNotesProgram, TheSpeechModelLoadsWhenTheVoiceViewOpensNotAtStart) {
    RunningProgram program;
    program.output("Speech recognition permission: allowed", std::chrono::seconds(30));
    const std::string k = "?k=" + program.accessCode();
    const double atStart = residentMB(program.pid());
    EXPECT_LT(atStart, 90) << "the model was loaded at start";

    auto prepared = httpPost(program.port(), "/transcribe" + k + "&prepare=1", "");
    EXPECT_EQ(prepared.status, 200);
    EXPECT_EQ(prepared.body, "ok");
    EXPECT_TRUE(test::eventually([&] { return residentMB(program.pid()) > atStart + 40; }, std::chrono::seconds(60)))
        << residentMB(program.pid()) << " MB after " << atStart;
    // The code guards it like every route.
    EXPECT_EQ(httpPost(program.port(), "/transcribe?k=wrong&prepare=1", "").status, 403);
}

TEST(VoiceNotesProgram, TheNoteRouteTakesOnlyTextOrExactlyOpen) {
    RunningProgram program;
    const std::string k = "?k=" + program.accessCode();
    const auto notes = program.home() / "Notes";
    struct Case {
        std::string query, body;
        int status;
        std::string answer;
        size_t notesAfter;
    };
    const Case cases[] = {
        {"", "text=%20%20%0A%0D%0A", 400, "empty note", 0},
        {"", "", 400, "empty note", 0},
        {"&open=1&text=x", "", 200, "ok", 0},  // opens the folder, adds nothing
        {"&open=true&text=x", "", 200, "ok", 1},
        {"", "open=0&text=Second", 200, "ok", 2},
    };
    for (const auto& c : cases) {
        auto reply = httpPost(program.port(), "/note" + k + c.query, c.body);
        EXPECT_EQ(reply.status, c.status) << c.query << c.body.substr(0, 30);
        if (!c.answer.empty()) EXPECT_EQ(reply.body, c.answer) << c.query;
        EXPECT_EQ(filesIn(notes).size(), c.notesAfter) << c.query << c.body.substr(0, 30);
    }
    // Opening made the folder even though no note was in it yet.
    EXPECT_TRUE(std::filesystem::is_directory(notes));
    EXPECT_EQ(httpPost(program.port(), "/note", "text=x").status, 403);
    EXPECT_EQ(filesIn(notes).size(), 2u);
}

// Recordings a service stopped in the middle of recognising are this user's to clear up;
// only files that are exactly such recordings go.
TEST(VoiceNotesProgram, RecordingsLeftByAStoppedServiceAreRemovedAtStart) {
    TempFolder temp;
    const std::string uuid = "0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    for (const std::string& name : {"zevo-note-" + uuid + ".wav", std::string("zevo-note-notes.wav"), std::string("mine.wav")})
        ASSERT_FALSE(writeFileAtomically(temp.path() / name, "RIFF"));
    const auto target = temp.path() / "mine.wav";
    std::filesystem::create_symlink(target, temp.path() / ("zevo-note-" + std::string(uuid).replace(0, 1, "1") + ".wav"));
    RunningProgram program({}, {}, {{"TMPDIR", temp.path().string()}});
    std::vector<std::string> left;  // of the names above: other programs put their own files here too
    for (const auto& file : filesIn(temp.path()))
        if (file.extension() == ".wav") left.push_back(file.filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"mine.wav", "zevo-note-1F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.wav",
                                              "zevo-note-notes.wav"}));
}

TEST(VoiceNotesProgram, ANonRecordingGetsTheTryAgainMessage) {
    RunningProgram program;
    auto reply = httpPost(program.port(), "/transcribe?k=" + program.accessCode() + "&lang=de-DE", "GIF89a not a WAV", "audio/wav");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Didn't catch that. Try again a little closer to the tablet");
}

}  // namespace
}  // namespace pallimor
