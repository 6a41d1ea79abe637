#include "features/voice_notes/transcriber.h"

#include "features/voice_notes/recording_file.h"
#include "features/voice_notes/speech_audio.h"
#include "features/voice_notes/spoken_sentence.h"

namespace pallimor {

Transcriber::Transcriber(SpeechRecogniserFactory factory, WorkerPool& workers, std::filesystem::path temporaryFolder,
                         ConsoleLine say, TranscriberLimits limits)
    : factory_(std::move(factory)), temporaryFolder_(std::move(temporaryFolder)), say_(std::move(say)), limits_(limits) {
    for (unsigned i = 0; i < count(); ++i) recognisers_.push_back(std::make_unique<Recogniser>(workers));
}

Transcriber::~Transcriber() { stop(); }

void Transcriber::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || stopping_) return;
        started_ = true;
        for (auto& recogniser : recognisers_) recogniser->busy = true;  // loading, then what waits
    }
    for (auto& recogniser : recognisers_) recogniser->queue.post([this, r = recogniser.get()] { load(*r); });
}

void Transcriber::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        waitingBytes_ = 0;
    }
    for (auto& recogniser : recognisers_) recogniser->queue.stop();
}

SpeechPermission Transcriber::permission() const {
    std::lock_guard lock(mutex_);
    if (loadedOk_ > 0) return SpeechPermission::authorised;
    if (loadedFailed_ > 0 && loadedFailed_ >= count()) return SpeechPermission::restricted;
    return SpeechPermission::notDetermined;
}

void Transcriber::authorize() {
    std::lock_guard lock(mutex_);
    if (loadedOk_ == 0 && loadedFailed_ < count()) announce_ = true;
}

void Transcriber::setOnDecided(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    onDecided_ = std::move(listener);
}

void Transcriber::loaded(bool ok) {
    ok ? ++loadedOk_ : ++loadedFailed_;
    const bool first = ok ? loadedOk_ == 1 : loadedOk_ == 0 && loadedFailed_ == count();
    if (first && onDecided_) onDecided_();
    if (first && announce_) {
        announce_ = false;
        say_(std::string("Speech recognition permission: ") + (ok ? "allowed" : "not allowed"));
    }
}

void Transcriber::transcribe(std::string audio, const std::string& /*locale*/, Done done) {
    std::unique_lock lock(mutex_);
    if (loadedOk_ == 0 && loadedFailed_ >= count()) {
        lock.unlock();
        return done(std::nullopt, kSpeechNotAllowed);
    }
    if (!started_ || stopping_) {
        lock.unlock();
        return done(std::nullopt, kSpeechUnavailable);
    }
    if (!jobs_.empty() && waitingBytes_ + audio.size() > limits_.mostWaitingBytes) {
        lock.unlock();
        return done(std::nullopt, kSpeechBusy);
    }
    if (auto length = wavDuration(audio); length && *length > limits_.longestRecording) {
        lock.unlock();
        return done(std::nullopt, kRecordingTooLong);
    }
    waitingBytes_ += audio.size();
    jobs_.push_back({std::move(audio), std::move(done)});
    // A free recogniser takes it; otherwise the first to finish (or to load) does.
    for (auto& recogniser : recognisers_) {
        if (recogniser->busy) continue;
        recogniser->busy = true;
        recogniser->queue.post([this, r = recogniser.get()] { work(*r); });
        break;
    }
}

size_t Transcriber::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void Transcriber::load(Recogniser& recogniser) {
    auto made = factory_();
    if (made) recogniser.engine = std::move(made).value();
    std::unique_lock lock(mutex_);
    loaded(recogniser.engine != nullptr);
    if (recogniser.engine) {
        lock.unlock();
        return work(recogniser);
    }
    // A recogniser that could not load takes no recording; the last to fail answers what
    // waited for one that never came.
    if (loadedOk_ == 0 && loadedFailed_ >= count()) {
        auto jobs = std::move(jobs_);
        jobs_.clear();
        waitingBytes_ = 0;
        lock.unlock();
        for (auto& job : jobs) job.done(std::nullopt, kSpeechNotAllowed);
    }
}

void Transcriber::work(Recogniser& recogniser) {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (stopping_ || jobs_.empty()) {
            recogniser.busy = false;
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        waitingBytes_ -= job.audio.size();
        lock.unlock();
        run(*recogniser.engine, job);
    }
}

void Transcriber::run(SpeechRecogniser& engine, Job& job) {
    auto file = RecordingFile::write(temporaryFolder_, job.audio);
    if (!file) return job.done(std::nullopt, kRecordingNotSaved);
    auto samples = speechSamples(job.audio);
    job.audio = std::string();  // the decoded samples are all that is needed now
    std::string text = samples ? asSentence(engine.recognise(*samples)) : std::string();
    file->remove();
    // Nothing heard counts as the engine's "no speech": the person should try again.
    if (text.empty()) return job.done(std::nullopt, kDidNotCatchThat);
    job.done(std::move(text), std::nullopt);
}

}  // namespace pallimor
