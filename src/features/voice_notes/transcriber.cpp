/*
 * Turns uploaded recordings into sentences with engines borrowed from SpeechEngines. transcribe()
 * checks an upload, queues it and asks for one engine; an engine that arrives in lent() takes the
 * oldest queued recording, decodes it and goes back. Uploads are taken only between start() and
 * stop(), and only once the model has been found readable. The mutex guards the queue, the flags
 * and the permission, and is released before a `done` callback runs.
 */
#include "features/voice_notes/transcriber.h"

#include "features/voice_notes/recording_file.h"
#include "features/voice_notes/speech_audio.h"
#include "features/voice_notes/spoken_sentence.h"

namespace pallimor {

Transcriber::Transcriber(SpeechEngines& engines, std::filesystem::path temporaryFolder, ConsoleLine say,
                         TranscriberLimits limits)
    : engines_(engines), temporaryFolder_(std::move(temporaryFolder)), say_(std::move(say)), limits_(limits) {}

Transcriber::~Transcriber() { stop(); }

void Transcriber::start() {
    std::lock_guard lock(mutex_);
    if (!stopping_) started_ = true;
}

void Transcriber::stop() {
    // Declared before the lock, so these jobs are destroyed after it is released; their callbacks
    // are never called. A recording already being recognised goes on.
    std::deque<Job> dropped;
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    waitingBytes_ = 0;
}

SpeechPermission Transcriber::permission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}

void Transcriber::authorize() {
    std::unique_lock lock(mutex_);
    if (permission_ != SpeechPermission::notDetermined) return;
    // decide() takes the mutex itself. Two threads may both get this far; the second finds the
    // permission decided and tells nobody.
    lock.unlock();
    decide();
}

void Transcriber::setOnDecided(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    onDecided_ = std::move(listener);
}

void Transcriber::decide() {
    const bool readable = engines_.modelReadable();
    std::function<void()> tell;
    {
        std::lock_guard lock(mutex_);
        const SpeechPermission was = permission_;
        permission_ = readable ? SpeechPermission::authorised : SpeechPermission::restricted;
        // Only the first decision is announced. A later one, such as a model found at the next
        // upload, changes the permission silently.
        if (was != SpeechPermission::notDetermined) return;
        tell = onDecided_;
    }
    if (tell) tell();
    say_(std::string("Speech recognition permission: ") + (readable ? "allowed" : "not allowed"));
}

void Transcriber::transcribe(std::string audio, const std::string& /*locale*/, Done done) {
    // A model installed since the last look is taken up without a restart.
    if (permission() != SpeechPermission::authorised) decide();
    std::unique_lock lock(mutex_);
    if (permission_ != SpeechPermission::authorised) {
        lock.unlock();
        return done(std::nullopt, kSpeechNotAllowed);
    }
    if (!started_ || stopping_) {
        lock.unlock();
        return done(std::nullopt, kSpeechUnavailable);
    }
    // An empty queue takes a recording of any size here. With a limit of 100 bytes and 60 waiting,
    // 50 more are refused, as 110 is over.
    if (!jobs_.empty() && waitingBytes_ + audio.size() > limits_.mostWaitingBytes) {
        lock.unlock();
        return done(std::nullopt, kSpeechBusy);
    }
    // A recording whose length cannot be read passes this check; should its samples fail too,
    // run() answers kDidNotCatchThat.
    if (auto length = wavDuration(audio); length && *length > limits_.longestRecording) {
        lock.unlock();
        return done(std::nullopt, kRecordingTooLong);
    }
    waitingBytes_ += audio.size();
    jobs_.push_back({std::move(audio), std::move(done)});
    lock.unlock();
    // One engine for each recording; whichever comes first takes the oldest recording.
    engines_.borrow([this](std::unique_ptr<SpeechRecogniser> engine) { lent(std::move(engine)); });
}

size_t Transcriber::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void Transcriber::lent(std::unique_ptr<SpeechRecogniser> engine) {
    std::unique_lock lock(mutex_);
    // stop() may have emptied the queue since this engine was asked for.
    if (stopping_ || jobs_.empty()) {
        lock.unlock();
        return engines_.giveBack(std::move(engine));
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    waitingBytes_ -= job.audio.size();
    lock.unlock();
    if (!engine) return job.done(std::nullopt, kSpeechUnavailable);  // the model is there but would not load
    run(*engine, job);
    engines_.giveBack(std::move(engine));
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
