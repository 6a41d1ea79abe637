#include "features/voice_notes/transcriber.h"

#include "features/voice_notes/recording_file.h"
#include "features/voice_notes/speech_audio.h"

namespace pallimor {

Transcriber::Transcriber(SpeechRecogniserFactory factory, std::filesystem::path temporaryFolder, ConsoleLine say,
                         TranscriberLimits limits)
    : factory_(std::move(factory)), temporaryFolder_(std::move(temporaryFolder)), say_(std::move(say)), limits_(limits) {}

Transcriber::~Transcriber() { stop(); }

void Transcriber::start() {
    std::lock_guard lock(mutex_);
    if (!threads_.empty() || stopping_) return;
    for (unsigned i = 0; i < std::max(1u, limits_.recognisers); ++i) threads_.emplace_back([this] { work(); });
}

void Transcriber::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
        waitingBytes_ = 0;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

SpeechPermission Transcriber::permission() const {
    std::lock_guard lock(mutex_);
    if (loadedOk_ > 0) return SpeechPermission::authorised;
    if (loadedFailed_ > 0 && loadedFailed_ >= std::max(1u, limits_.recognisers)) return SpeechPermission::restricted;
    return SpeechPermission::notDetermined;
}

void Transcriber::authorize() {
    std::lock_guard lock(mutex_);
    if (loadedOk_ == 0 && loadedFailed_ < std::max(1u, limits_.recognisers)) announce_ = true;
}

void Transcriber::setOnDecided(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    onDecided_ = std::move(listener);
}

void Transcriber::loaded(bool ok) {
    ok ? ++loadedOk_ : ++loadedFailed_;
    const bool first = ok ? loadedOk_ == 1 : loadedOk_ == 0 && loadedFailed_ == std::max(1u, limits_.recognisers);
    if (first && onDecided_) onDecided_();
    if (first && announce_) {
        announce_ = false;
        say_(std::string("Speech recognition permission: ") + (ok ? "allowed" : "not allowed"));
    }
}

void Transcriber::transcribe(std::string audio, const std::string& /*locale*/, Done done) {
    std::unique_lock lock(mutex_);
    const unsigned threads = std::max(1u, limits_.recognisers);
    if (loadedOk_ == 0 && loadedFailed_ >= threads) {
        lock.unlock();
        return done(std::nullopt, kSpeechNotAllowed);
    }
    if (threads_.empty() || stopping_) {
        lock.unlock();
        return done(std::nullopt, kSpeechUnavailable);
    }
    if (!jobs_.empty() && waitingBytes_ + audio.size() > limits_.mostWaitingBytes) {
        lock.unlock();
        return done(std::nullopt, kSpeechBusy);
    }
    waitingBytes_ += audio.size();
    jobs_.push_back({std::move(audio), std::move(done)});
    lock.unlock();
    wake_.notify_one();
}

size_t Transcriber::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void Transcriber::work() {
    auto made = factory_();
    std::unique_ptr<SpeechRecogniser> recogniser = made ? std::move(made).value() : nullptr;
    std::unique_lock lock(mutex_);
    loaded(recogniser != nullptr);
    if (!recogniser) {
        // The last thread to fail answers what waited for a recogniser that never came.
        if (loadedOk_ == 0 && loadedFailed_ >= std::max(1u, limits_.recognisers)) {
            auto jobs = std::move(jobs_);
            jobs_.clear();
            waitingBytes_ = 0;
            lock.unlock();
            for (auto& job : jobs) job.done(std::nullopt, kSpeechNotAllowed);
        }
        return;
    }
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        waitingBytes_ -= job.audio.size();
        lock.unlock();
        run(*recogniser, job);
        lock.lock();
    }
}

void Transcriber::run(SpeechRecogniser& recogniser, Job& job) {
    auto file = RecordingFile::write(temporaryFolder_, job.audio);
    if (!file) return job.done(std::nullopt, kRecordingNotSaved);
    auto samples = speechSamples(job.audio);
    job.audio = std::string();  // the decoded samples are all that is needed now
    std::string text = samples ? recogniser.recognise(*samples) : std::string();
    file->remove();
    // Nothing heard counts as the engine's "no speech": the person should try again.
    if (text.empty()) return job.done(std::nullopt, kDidNotCatchThat);
    job.done(std::move(text), std::nullopt);
}

}  // namespace pallimor
