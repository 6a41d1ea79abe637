// Recognition with the real engine on speech made at test time, and the transcriber's
// rules around it: messages, temporary files, parallel uploads, the waiting limit.

#include "running_program.h"
#include "spoken_wav.h"

#include "features/voice_notes/transcriber.h"
#include "platform/backends.h"

#include "eventually.h"
#include "shared_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <future>
#include <latch>
#include <utility>

namespace pallimor {
namespace {

using test::TempFolder;

struct Answer {
    std::optional<std::string> text, error;
};
using Promise = std::shared_ptr<std::promise<Answer>>;

// The callback shares ownership of the promise, so an answer arriving after the caller has stopped
// waiting still has somewhere to go. A promise takes one value: calling the same Done twice would
// throw from set_value.
Transcriber::Done into(const Promise& promise) {
    return [promise](std::optional<std::string> text, std::optional<std::string> error) {
        promise->set_value({std::move(text), std::move(error)});
    };
}

Answer transcribe(Transcriber& transcriber, std::string audio, std::string locale = "en-IN") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    transcriber.transcribe(std::move(audio), locale, into(promise));
    // A missing answer becomes an ordinary error text after a minute, so the caller's comparison
    // fails with a readable value instead of the test hanging.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {std::nullopt, "no answer"};
    return answer.get();
}

std::vector<std::string> recordingFiles(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    // Looks at the top level only, and throws if the folder does not exist, so callers pass a
    // folder that is there.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("zevo-note-")) out.push_back(entry.path().filename());
    return out;
}

SpeechEngines realEngines(const SystemPaths& paths = {}) {
    return SpeechEngines(chooseSpeech(paths), [paths] { return speechModelInstalled(paths); }, test::sharedThreads().workers());
}

// Engines made by `make`, with the model always there.
SpeechEngines engines(std::function<std::unique_ptr<SpeechRecogniser>()> make, unsigned most = 2) {
    return SpeechEngines([make]() -> Result<std::unique_ptr<SpeechRecogniser>> { return make(); }, [] { return true; },
                         test::sharedThreads().workers(), {.most = most});
}

class RealSpeech : public ::testing::Test {
protected:
    RealSpeech() : transcriber(speech, temp.path(), [this](const std::string& line) {
                                   std::lock_guard lock(mutex);
                                   lines.push_back(line);
                               }) {
        transcriber.setOnDecided([this] { ++decided; });
        transcriber.authorize();
        transcriber.start();
    }
    TempFolder temp;
    std::atomic<int> decided = 0;  // the tray is told once
    std::mutex mutex;
    std::vector<std::string> lines;
    SpeechEngines speech = realEngines();
    Transcriber transcriber;
};

TEST_F(RealSpeech, SpokenSentencesComeBackWithTheirWords) {
    struct Case {
        const char* sentence;
        std::vector<std::string> words;  // each must appear in the text
    };
    const Case cases[] = {
        {"Remember to buy milk and bread tomorrow morning", {"milk", "bread", "tomorrow"}},
        {"Call the doctor about the appointment", {"doctor", "appointment"}},
        {"Open Quorvel on the tablet", {"Quorvel", "tablet"}},
        {"I think I am late for the meeting", {"I", "late", "meeting"}},
    };
    // The permission line came from the model's files; nothing is loaded until a recording.
    EXPECT_EQ(transcriber.permission(), SpeechPermission::authorised);
    EXPECT_EQ(speech.loaded(), 0u);
    for (const auto& c : cases) {
        std::string audio = test::spoken(c.sentence);
        ASSERT_FALSE(audio.empty()) << "flite made no speech";
        // An unknown locale still gets the one model rather than an error.
        Answer answer = transcribe(transcriber, audio, "xx-YY");
        ASSERT_TRUE(answer.text) << c.sentence << ": " << answer.error.value_or("");
        for (const auto& word : c.words) EXPECT_NE(answer.text->find(word), std::string::npos) << *answer.text;
        // Written as a sentence: a capital first, a full stop last.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(answer.text->front()))) << *answer.text;
        EXPECT_TRUE(answer.text->ends_with('.')) << *answer.text;
    }
    EXPECT_EQ(transcriber.permission(), SpeechPermission::authorised);
    EXPECT_EQ(decided, 1);
    EXPECT_TRUE(recordingFiles(temp.path()).empty());
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, std::vector<std::string>{"Speech recognition permission: allowed"});
}

// Voices the recogniser's settings were never tuned on, saying what people put in notes:
// most words come through (about 1 in 10 is missed or changed with these voices now; a
// broken resampling, feature or search setting misses most of them).
TEST_F(RealSpeech, VoicesItWasNotTunedOnAreMostlyUnderstood) {
    const char* sentences[] = {
        "Move the dentist appointment to next Tuesday afternoon", "Take the dog for a walk after dinner",
        "Remind me to call my mother on her birthday", "Print the tickets for the concert on Thursday",
        "Fix the leaking tap in the bathroom", "Renew the car insurance before the end of June",
    };
    auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::string word;
        for (char c : text + ' ') {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') word += char(std::tolower(static_cast<unsigned char>(c)));
            else if (!word.empty()) out.push_back(std::move(word)), word.clear();
        }
        return out;
    };
    auto distance = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j)
                diagonal = std::exchange(row[j], std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])}));
        }
        return row.back();
    };
    for (const char* voice : {"rms", "awb"}) {
        size_t errors = 0, total = 0;
        std::string heard;
        for (const char* sentence : sentences) {
            std::string audio = test::spoken(sentence, voice);
            ASSERT_FALSE(audio.empty()) << "flite made no speech with " << voice;
            Answer answer = transcribe(transcriber, audio);
            const std::string text = answer.text.value_or("");
            errors += distance(words(sentence), words(text));
            total += words(sentence).size();
            heard += "\n  " + text;
        }
        EXPECT_LE(double(errors) / double(total), 0.3) << voice << ": " << errors << " of " << total << " words wrong" << heard;
    }
}

// A writer still streaming leaves a placeholder where the data size goes: 0, or the
// most it could be. Either way the speech that is there is heard.
TEST_F(RealSpeech, ARecordingWithAPlaceholderDataSizeIsReadToItsEnd) {
    const std::string audio = test::spoken("Buy some milk on the way home");
    const size_t data = audio.find("data", 12);
    ASSERT_NE(data, std::string::npos) << "flite made no speech";
    for (const std::string size : {std::string(4, '\0'), std::string(4, '\xFF')}) {
        std::string streamed = audio;
        streamed.replace(data + 4, 4, size);
        Answer answer = transcribe(transcriber, streamed);
        ASSERT_TRUE(answer.text) << answer.error.value_or("");
        EXPECT_NE(answer.text->find("milk"), std::string::npos) << *answer.text;
    }
}

TEST_F(RealSpeech, SilenceAndNonAudioAreNotCaughtAndLeaveNoFile) {
    // Two seconds of 16-bit mono: 16000 samples a second, 2 bytes a sample, 2 seconds, so 64000
    // zero bytes.
    const std::string silence = test::wavFile(1, 1, 16000, 16, std::string(16000 * 2 * 2, '\0'));
    auto first = std::make_shared<std::promise<Answer>>(), second = std::make_shared<std::promise<Answer>>();
    // Both at once: each gets its own answer.
    transcriber.transcribe(silence, "en-IN", into(first));
    transcriber.transcribe("this is not audio", "en-IN", into(second));
    for (auto* promise : {&first, &second}) {
        // Taking the future after submitting loses nothing, since the promise keeps a value that
        // was set earlier. It can be taken just once per promise.
        auto answer = (*promise)->get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        Answer got = answer.get();
        EXPECT_FALSE(got.text);
        // Valid but silent audio and bytes that are no WAV at all end in the same message.
        EXPECT_EQ(got.error, kDidNotCatchThat);
    }
    EXPECT_TRUE(recordingFiles(temp.path()).empty());
}

TEST_F(RealSpeech, TwoUploadsAtOnceEachGetTheirOwnText) {
    auto milk = std::make_shared<std::promise<Answer>>(), doctor = std::make_shared<std::promise<Answer>>();
    transcriber.transcribe(test::spoken("Buy some milk on the way home"), "en-IN", into(milk));
    transcriber.transcribe(test::spoken("Call the doctor tomorrow"), "en-IN", into(doctor));
    Answer a = milk->get_future().get(), b = doctor->get_future().get();
    ASSERT_TRUE(a.text && b.text);
    EXPECT_NE(a.text->find("milk"), std::string::npos) << *a.text;
    // The crossed searches for the other recording's word are what would expose swapped or mixed
    // answers.
    EXPECT_EQ(a.text->find("doctor"), std::string::npos) << *a.text;
    EXPECT_NE(b.text->find("doctor"), std::string::npos) << *b.text;
    EXPECT_EQ(b.text->find("milk"), std::string::npos) << *b.text;
}

// A recogniser the test holds until it lets go, to fill the waiting line on purpose; it
// counts the recordings it has begun.
class HeldRecogniser final : public SpeechRecogniser {
public:
    HeldRecogniser(std::shared_future<void> release, std::shared_ptr<std::atomic<int>> begun)
        : release_(std::move(release)), begun_(std::move(begun)) {}
    std::string recognise(const std::vector<int16_t>& samples) override {
        // Counted before blocking, so a test that sees the count rise knows the recogniser is
        // occupied until the release.
        ++*begun_;
        release_.wait();
        // The sample count in the text lets a test check how much audio arrived after decoding.
        return "heard " + std::to_string(samples.size());
    }

private:
    std::shared_future<void> release_;
    std::shared_ptr<std::atomic<int>> begun_;
};

TEST(Transcriber, RecordingsBeyondTheWaitingLimitAreTurnedAwayWithTheirOwnMessage) {
    TempFolder temp;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto begun = std::make_shared<std::atomic<int>>(0);
    SpeechEngines speech = engines([released, begun] { return std::make_unique<HeldRecogniser>(released, begun); }, 1);
    Transcriber transcriber(speech, temp.path(), [](const std::string&) {}, {.mostWaitingBytes = 10000});
    transcriber.authorize();
    transcriber.start();
    const std::string recording = test::wavFile(1, 1, 16000, 16, std::string(6000, '\1'));

    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 3; ++i) {
        auto promise = std::make_shared<std::promise<Answer>>();
        answers.push_back(promise->get_future());
        transcriber.transcribe(recording, "en-IN", into(promise));
        // The first is being decoded (its file written) before the next arrives.
        if (i == 0) ASSERT_TRUE(test::eventually([&] { return *begun == 1; }));
    }
    // One decoding, one waiting; the third would pass the limit.
    ASSERT_EQ(answers[2].wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answers[2].get().error, kSpeechBusy);
    EXPECT_EQ(recordingFiles(temp.path()).size(), 1u);  // only the one being decoded
    release.set_value();
    EXPECT_EQ(answers[0].get().text, "Heard 3000.");
    EXPECT_EQ(answers[1].get().text, "Heard 3000.");
    EXPECT_TRUE(recordingFiles(temp.path()).empty());
}

// A recording far longer than the page makes is refused at once, before it is written or
// decoded, even while the recogniser is busy with another.
TEST(Transcriber, ARecordingLongerThanSixMinutesIsRefusedAtOnce) {
    TempFolder temp;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SpeechEngines speech = engines([released] { return std::make_unique<HeldRecogniser>(released, std::make_shared<std::atomic<int>>(0)); }, 1);
    Transcriber transcriber(speech, temp.path(), [](const std::string&) {});
    transcriber.authorize();
    transcriber.start();
    // 400 s at 1 kHz, 8-bit: 400 kB.
    Answer refused = transcribe(transcriber, test::wavFile(1, 1, 1000, 8, std::string(400'000, '\x80')));
    EXPECT_EQ(refused.error, kRecordingTooLong);
    EXPECT_TRUE(recordingFiles(temp.path()).empty());
    // Six minutes exactly still goes to the recogniser.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    transcriber.transcribe(test::wavFile(1, 1, 1000, 8, std::string(360'000, '\x80')), "en-IN", into(promise));
    release.set_value();
    EXPECT_EQ(answer.get().text, "Heard 5760000.");
}

TEST(Transcriber, AnEngineThatWillNotLoadRefusesWithThePermissionMessage) {
    TempFolder temp;
    std::vector<std::string> lines;
    std::mutex mutex;
    SystemPaths paths;
    paths.speechModel = temp.path() / "no-model";
    SpeechEngines speech = realEngines(paths);
    Transcriber transcriber(speech, temp.path(), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    std::atomic<int> decided = 0;
    transcriber.setOnDecided([&] { ++decided; });
    transcriber.authorize();
    transcriber.start();
    // Known at once, from the files: nothing is loaded to find out.
    EXPECT_EQ(transcriber.permission(), SpeechPermission::restricted);
    Answer early = transcribe(transcriber, test::wavFile(1, 1, 16000, 16, std::string(3200, '\0')));
    EXPECT_EQ(early.error, kSpeechNotAllowed);
    EXPECT_EQ(transcriber.permission(), SpeechPermission::restricted);
    EXPECT_EQ(transcribe(transcriber, "x").error, kSpeechNotAllowed);
    EXPECT_EQ(decided, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, std::vector<std::string>{"Speech recognition permission: not allowed"});
}

TEST(Transcriber, AnUnwritableTemporaryFolderIsReported) {
    TempFolder temp;
    SpeechEngines speech = engines([] {
        return std::make_unique<HeldRecogniser>(std::async([] {}).share(), std::make_shared<std::atomic<int>>(0));
    });
    Transcriber transcriber(speech, temp.path() / "missing", [](const std::string&) {});
    transcriber.authorize();
    transcriber.start();
    EXPECT_EQ(transcribe(transcriber, test::wavFile(1, 1, 16000, 16, std::string(3200, '\0'))).error, kRecordingNotSaved);
}

}  // namespace
}  // namespace pallimor
