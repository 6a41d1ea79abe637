#include "features/voice_notes/dictation.h"

#include "features/voice_notes/speech_audio.h"
#include "features/voice_notes/spoken_sentence.h"
#include "features/voice_notes/transcriber.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>

namespace pallimor {

namespace {

std::string reply(const char* key, const std::string& text) { return nlohmann::json{{key, text}}.dump(); }

}  // namespace

// One session's dictations, on its own queue.
class Dictation::Run : public std::enable_shared_from_this<Run> {
public:
    Run(Dictation& owner, Reply reply)
        : queue_("dictation", owner.workers_), engines_(owner.engines_), recent_(owner.recent_), limits_(owner.limits_),
          reply_(std::move(reply)) {}

    ~Run() {
        // After stop() the engines are let go of with everything else.
        if (engine_ && !stopped_) engines_.giveBack(std::move(engine_));
    }

    void audio(std::vector<int16_t> samples) {
        queue_.post([self = shared_from_this(), samples = std::move(samples)]() mutable { self->heard(std::move(samples)); });
    }
    void end() {
        queue_.post([self = shared_from_this()] { self->ended(); });
    }
    // The phone has gone: its engine goes back as soon as it is free.
    void drop() {
        dropped_ = true;
        queue_.post([self = shared_from_this()] {
            if (self->engine_) self->engines_.giveBack(std::move(self->engine_));
            self->state_ = State::idle;
            self->waiting_.clear();
        });
    }
    void stop() {
        dropped_ = true;
        stopped_ = true;
        queue_.stop();
    }

private:
    enum class State { idle, borrowing, hearing, failed };

    void heard(std::vector<int16_t> samples) {
        if (dropped_) return;
        if (state_ == State::idle) begin();
        // Heard as an upload of the same recording would be: through the WAV reader's
        // conversion, so that the two give the same samples.
        WavAudio audio{kSpeechRate, std::vector<float>(samples.size())};
        for (size_t i = 0; i < samples.size(); ++i) audio.samples[i] = float(samples[i]) / 32768.0f;
        samples = toSpeechRate(audio);
        const size_t most = size_t(limits_.longestRecording.count()) * kSpeechRate;
        if (hash_.key().count + samples.size() > most) {
            tooLong_ = true;
            return;
        }
        hash_.add(samples);
        if (state_ == State::borrowing) {
            waiting_.insert(waiting_.end(), samples.begin(), samples.end());
        } else if (state_ == State::hearing) {
            engine_->hear(samples);
            tellSoFar();
        }
    }

    void begin() {
        state_ = State::borrowing;
        hash_ = SamplesHash();
        tooLong_ = ending_ = false;
        said_.clear();
        saidAt_ = std::chrono::steady_clock::now();
        engines_.borrow([weak = weak_from_this(), &engines = engines_](std::unique_ptr<SpeechRecogniser> engine) {
            auto self = weak.lock();
            if (!self) return engines.giveBack(std::move(engine));  // the phone has gone
            self->queue_.post([self, engine = std::move(engine)]() mutable { self->lent(std::move(engine)); });
        });
    }

    void lent(std::unique_ptr<SpeechRecogniser> engine) {
        if (dropped_ || state_ != State::borrowing) {
            if (engine) engines_.giveBack(std::move(engine));
            return;
        }
        if (!engine) {
            state_ = State::failed;
            waiting_.clear();
        } else {
            engine_ = std::move(engine);
            engine_->listen();
            state_ = State::hearing;
            std::vector<int16_t> waited;
            waited.swap(waiting_);
            engine_->hear(waited);
        }
        if (ending_) ended();
    }

    void tellSoFar() {
        const auto now = std::chrono::steady_clock::now();
        if (now - saidAt_ < limits_.partialEvery) return;
        saidAt_ = now;
        std::string words = engine_->heardSoFar();
        if (words.empty() || words == said_) return;
        said_ = words;
        reply_(reply("partial", words));
    }

    void ended() {
        if (dropped_) return;
        switch (state_) {
        case State::idle: return reply_(reply("error", kDidNotCatchThat));  // nothing came at all
        case State::borrowing: ending_ = true; return;
        case State::failed: state_ = State::idle; return reply_(reply("error", kSpeechNotAllowed));
        case State::hearing: break;
        }
        std::string text = asSentence(engine_->finish());
        engines_.giveBack(std::move(engine_));
        state_ = State::idle;
        if (tooLong_) return reply_(reply("error", kRecordingTooLong));
        if (text.empty()) return reply_(reply("error", kDidNotCatchThat));
        recent_.remember(hash_.key(), text);
        reply_(reply("final", text));
    }

    SerialQueue queue_;
    SpeechEngines& engines_;
    RecentDictations& recent_;
    const DictationLimits limits_;
    const Reply reply_;
    std::atomic<bool> dropped_{false};
    std::atomic<bool> stopped_{false};

    // On the queue.
    State state_ = State::idle;
    std::unique_ptr<SpeechRecogniser> engine_;
    std::vector<int16_t> waiting_;  // heard while the engine was on its way
    SamplesHash hash_;
    bool tooLong_ = false;
    bool ending_ = false;  // the end came while the engine was on its way
    std::string said_;     // the last words sent
    std::chrono::steady_clock::time_point saidAt_;
};

// What the connection holds: bytes in, samples out. A phone that sends audio faster than it
// is heard fills the queue with no more than one recording's worth.
class Dictation::Handle final : public Session {
public:
    Handle(std::shared_ptr<Run> run, size_t mostSamples) : run_(std::move(run)), mostSamples_(mostSamples) {}
    ~Handle() override { run_->drop(); }

    void audio(std::string_view pcm) override {
        if (sinceEnd_ > mostSamples_) return;  // the run's end will say it was too long
        std::vector<int16_t> samples;
        samples.reserve((pcm.size() + 1) / 2);
        size_t i = 0;
        if (odd_ && !pcm.empty()) {  // a sample split between two messages
            samples.push_back(int16_t(uint16_t(uint8_t(*odd_)) | uint16_t(uint8_t(pcm[0])) << 8));
            odd_.reset();
            i = 1;
        }
        for (; i + 1 < pcm.size(); i += 2)
            samples.push_back(int16_t(uint16_t(uint8_t(pcm[i])) | uint16_t(uint8_t(pcm[i + 1])) << 8));
        if (i < pcm.size()) odd_ = pcm[i];
        sinceEnd_ += samples.size();
        if (!samples.empty()) run_->audio(std::move(samples));
    }
    void end(std::string_view /*locale: the one model serves every language*/) override {
        odd_.reset();
        sinceEnd_ = 0;
        run_->end();
    }

private:
    std::shared_ptr<Run> run_;
    const size_t mostSamples_;
    std::optional<char> odd_;
    size_t sinceEnd_ = 0;  // samples sent on since the last end
};

Dictation::Dictation(SpeechEngines& engines, WorkerPool& workers, RecentDictations& recent, DictationLimits limits)
    : engines_(engines), workers_(workers), recent_(recent), limits_(limits) {}

Dictation::~Dictation() { stop(); }

std::unique_ptr<LiveDictation::Session> Dictation::open(Reply reply) {
    auto run = std::make_shared<Run>(*this, std::move(reply));
    std::lock_guard lock(mutex_);
    if (stopped_) run->stop();
    std::erase_if(runs_, [](const std::weak_ptr<Run>& weak) { return weak.expired(); });
    runs_.push_back(run);
    return std::make_unique<Handle>(std::move(run), size_t(limits_.longestRecording.count()) * kSpeechRate);
}

void Dictation::stop() {
    std::vector<std::shared_ptr<Run>> running;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& weak : runs_)
            if (auto run = weak.lock()) running.push_back(std::move(run));
    }
    for (auto& run : running) run->stop();
}

}  // namespace pallimor
