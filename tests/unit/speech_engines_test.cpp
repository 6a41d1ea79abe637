// The speech engines' lending rules: loaded only when needed, a second only while two
// uses overlap, let go after a while unused, and a model that will not load told to
// everyone who asked.

#include "features/voice_notes/speech_engines.h"
#include "features/voice_notes/transcriber.h"

#include "eventually.h"
#include "shared_threads.h"
#include "running_program.h"
#include "spoken_wav.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace pallimor {
namespace {

// Counts the engines alive and made, as the model's memory would.
struct Census {
    std::atomic<int> made = 0, alive = 0;
};

class CountedRecogniser final : public SpeechRecogniser {
public:
    explicit CountedRecogniser(std::shared_ptr<Census> census) : census_(std::move(census)) { ++census_->alive; }
    ~CountedRecogniser() override { --census_->alive; }
    std::string recognise(const std::vector<int16_t>&) override { return "heard"; }

private:
    std::shared_ptr<Census> census_;
};

SpeechRecogniserFactory counted(const std::shared_ptr<Census>& census) {
    return [census]() -> Result<std::unique_ptr<SpeechRecogniser>> {
        ++census->made;
        return std::unique_ptr<SpeechRecogniser>(std::make_unique<CountedRecogniser>(census));
    };
}

// Borrows an engine and waits until it is lent.
std::unique_ptr<SpeechRecogniser> borrowed(SpeechEngines& engines) {
    auto promise = std::make_shared<std::promise<std::unique_ptr<SpeechRecogniser>>>();
    auto future = promise->get_future();
    engines.borrow([promise](std::unique_ptr<SpeechRecogniser> engine) { promise->set_value(std::move(engine)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return nullptr;
    return future.get();
}

TEST(SpeechEngines, OneEngineServesUsesOneAfterAnotherAndASecondOnlyWhileTheyOverlap) {
    auto census = std::make_shared<Census>();
    SpeechEngines engines(counted(census), [] { return true; }, test::sharedThreads().workers());
    EXPECT_EQ(census->made, 0);  // nothing until someone needs it

    for (int i = 0; i < 3; ++i) {
        auto engine = borrowed(engines);
        ASSERT_TRUE(engine);
        engines.giveBack(std::move(engine));
    }
    EXPECT_EQ(census->made, 1);

    auto first = borrowed(engines), second = borrowed(engines);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(census->made, 2);
    EXPECT_EQ(engines.loaded(), 2u);

    // A third waits for the first given back and gets that one; none more is loaded.
    auto third = std::make_shared<std::promise<std::unique_ptr<SpeechRecogniser>>>();
    auto got = third->get_future();
    engines.borrow([third](std::unique_ptr<SpeechRecogniser> engine) { third->set_value(std::move(engine)); });
    EXPECT_NE(got.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);  // both are lent
    SpeechRecogniser* given = first.get();
    engines.giveBack(std::move(first));
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got.get().get(), given);
    EXPECT_EQ(census->made, 2);
}

TEST(SpeechEngines, EnginesUnusedForTheReleaseTimeAreLetGoAndLoadedAgainWhenNeeded) {
    auto census = std::make_shared<Census>();
    SpeechEngines engines(counted(census), [] { return true; }, test::sharedThreads().workers(),
                          {.idleRelease = std::chrono::milliseconds(200)});
    engines.prepare();  // the Voice view opened
    engines.prepare();  // and again: one is loading already
    ASSERT_TRUE(test::eventually([&] { return engines.loaded() == 1; }));
    EXPECT_EQ(census->made, 1);

    // Lent engines are never let go, however long they are used.
    auto engine = borrowed(engines);
    ASSERT_TRUE(engine);
    EXPECT_FALSE(test::eventually([&] { return census->alive == 0; }, std::chrono::milliseconds(400)));
    engines.giveBack(std::move(engine));
    EXPECT_TRUE(test::eventually([&] { return census->alive == 0 && engines.loaded() == 0; }));

    ASSERT_TRUE(borrowed(engines));
    EXPECT_EQ(census->made, 2);
}

TEST(SpeechEngines, AModelThatWillNotLoadIsToldToEveryoneWhoWaited) {
    std::promise<void> letFail;
    auto failing = letFail.get_future().share();
    SpeechEngines engines([failing]() -> Result<std::unique_ptr<SpeechRecogniser>> {
        failing.wait();
        return Error{"broken model"};
    }, [] { return true; }, test::sharedThreads().workers(), {.most = 1});
    std::atomic<int> told = 0;
    for (int i = 0; i < 3; ++i)
        engines.borrow([&](std::unique_ptr<SpeechRecogniser> engine) { told += engine ? 100 : 1; });
    letFail.set_value();
    EXPECT_TRUE(test::eventually([&] { return told == 3; }));
    EXPECT_EQ(engines.loaded(), 0u);
}

// The model's files are there but it will not load: a recording hears the engine is not
// available, rather than being told to allow what is allowed.
TEST(SpeechEngines, ARecordingWhoseEngineWillNotLoadHearsItIsNotAvailable) {
    test::TempFolder temp;
    SpeechEngines engines([]() -> Result<std::unique_ptr<SpeechRecogniser>> { return Error{"broken model"}; },
                          [] { return true; }, test::sharedThreads().workers());
    Transcriber transcriber(engines, temp.path(), [](const std::string&) {});
    transcriber.authorize();
    transcriber.start();
    EXPECT_EQ(transcriber.permission(), SpeechPermission::authorised);
    std::promise<std::optional<std::string>> error;
    transcriber.transcribe(test::wavFile(1, 1, 16000, 16, std::string(3200, '\0')), "en-IN",
                           [&](std::optional<std::string>, std::optional<std::string> message) { error.set_value(message); });
    auto answer = error.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), kSpeechUnavailable);
}

}  // namespace
}  // namespace pallimor
