#include "platform/linux/pocketsphinx_recogniser.h"

#include <pocketsphinx.h>

#include <cctype>
#include <cmath>
#include <sstream>

namespace pallimor {

namespace {

// Where a live recording may be cut into utterances: in a pause. The decoder's last pass
// over an utterance takes about a thirtieth of its length, so one utterance of five minutes
// would keep the final text waiting ten seconds; cut at pauses, only the utterance still
// open when the person stops is left to finish. The longer the utterance has run, the
// shorter the pause that will do, up to a cut wherever it stands.
class PauseFinder {
public:
    static constexpr int kFrame = 160;  // 10 ms at 16 kHz

    // One frame's samples went by; true when the utterance (`length` samples so far)
    // should end here.
    bool frame(double energy, size_t length) {
        const double level = 10.0 * std::log10(energy + 1.0);
        // The background's level: follows it down at once, up slowly (2 dB a second), so
        // speech does not raise it but a noisier room does in a few seconds.
        if (!started_ || level < floor_) floor_ = level, started_ = true;
        else floor_ += 0.02;
        quiet_ = level < floor_ + 9.0 ? quiet_ + 1 : 0;
        const double seconds = double(length) / 16000.0;
        return (seconds >= 4 && quiet_ >= 25) || (seconds >= 10 && quiet_ >= 10) || (seconds >= 15 && quiet_ >= 3) ||
               seconds >= 20;
    }
    void cut() { quiet_ = 0; }

private:
    double floor_ = 0;
    bool started_ = false;
    int quiet_ = 0;  // frames in a row near the background's level
};

class PocketSphinxRecogniser final : public SpeechRecogniser {
public:
    PocketSphinxRecogniser(ps_decoder_t* decoder, std::shared_ptr<const std::vector<SpeechHint>> hints)
        : decoder_(decoder), hints_(std::move(hints)) {}
    ~PocketSphinxRecogniser() override { ps_free(decoder_); }

    std::string recognise(const std::vector<int16_t>& samples) override {
        endOpen();
        if (ps_start_utt(decoder_) < 0) return {};
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder_, &score);
        return hypothesis ? sentenceFromWords(hypothesis, *hints_) : std::string();
    }

    void listen() override {
        endOpen();
        words_.clear();
        pauses_ = PauseFinder();
        length_ = 0;
        frameEnergy_ = 0;
        frameFill_ = 0;
        open_ = ps_start_utt(decoder_) >= 0;
    }

    void hear(std::span<const int16_t> samples) override {
        if (!open_) return;
        size_t from = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            frameEnergy_ += double(samples[i]) * double(samples[i]);
            if (++frameFill_ < PauseFinder::kFrame) continue;
            const bool cut = pauses_.frame(frameEnergy_ / PauseFinder::kFrame, length_ + (i + 1 - from));
            frameEnergy_ = 0;
            frameFill_ = 0;
            if (!cut) continue;
            feed(samples.subspan(from, i + 1 - from));
            from = i + 1;
            endUtterance();
            pauses_.cut();
            open_ = ps_start_utt(decoder_) >= 0;
            if (!open_) return;
        }
        feed(samples.subspan(from));
    }

    std::string heardSoFar() override {
        std::string all = words_;
        if (open_) {
            int32 score = 0;
            if (const char* hypothesis = ps_get_hyp(decoder_, &score); hypothesis && *hypothesis)
                all += std::string(all.empty() ? "" : " ") + hypothesis;
        }
        return sentenceFromWords(all, *hints_);
    }

    std::string finish() override {
        if (open_) endUtterance();
        open_ = false;
        std::string all;
        all.swap(words_);
        return sentenceFromWords(all, *hints_);
    }

private:
    void feed(std::span<const int16_t> samples) {
        if (samples.empty()) return;
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
        length_ += samples.size();
    }
    // Ends the open utterance and keeps its words (the decoder's own spelling: the
    // sentence is made of all of them at the end).
    void endUtterance() {
        ps_end_utt(decoder_);
        open_ = false;
        length_ = 0;
        int32 score = 0;
        if (const char* hypothesis = ps_get_hyp(decoder_, &score); hypothesis && *hypothesis)
            words_ += std::string(words_.empty() ? "" : " ") + hypothesis;
    }
    // A dictation left open (its phone gone) ends before the decoder does anything else.
    void endOpen() {
        if (open_) ps_end_utt(decoder_);
        open_ = false;
    }

    ps_decoder_t* decoder_;
    std::shared_ptr<const std::vector<SpeechHint>> hints_;
    // The dictation being heard.
    bool open_ = false;
    std::string words_;  // of the utterances already ended
    PauseFinder pauses_;
    size_t length_ = 0;  // samples in the open utterance
    double frameEnergy_ = 0;
    int frameFill_ = 0;
};

std::string capitalised(std::string word) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

}  // namespace

std::string sentenceFromWords(const std::string& hypothesis, const std::vector<SpeechHint>& hints) {
    std::istringstream in(hypothesis);
    std::string sentence, word;
    while (in >> word) {
        // Alternative pronunciations come back as "word(2)".
        if (auto paren = word.find('('); paren != std::string::npos && paren > 0) word.resize(paren);
        // Fillers ("<sil>", "[noise]") are not words.
        if (word.front() == '<' || word.front() == '[') continue;
        // A hinted word keeps its written form and skips the rule for "I".
        bool hinted = false;
        for (const auto& hint : hints)
            if (word == hint.word) word = hint.written, hinted = true;
        if (!hinted && (word == "i" || word.starts_with("i'"))) word = capitalised(word);
        if (sentence.empty()) word = capitalised(word);
        if (!sentence.empty()) sentence += ' ';
        sentence += word;
    }
    return sentence;
}

SpeechRecogniserFactory pocketSphinxRecognisers(std::filesystem::path modelFolder, std::vector<SpeechHint> hints) {
    auto shared = std::make_shared<const std::vector<SpeechHint>>(std::move(hints));
    // Held through a shared pointer so that copies of the factory lock the same mutex.
    auto loading = std::make_shared<std::mutex>();
    return [modelFolder = std::move(modelFolder), shared, loading]() -> Result<std::unique_ptr<SpeechRecogniser>> {
        std::lock_guard lock(*loading);
        const std::string hmm = (modelFolder / "en-us").string(), lm = (modelFolder / "en-us.lm.bin").string(),
                          dict = (modelFolder / "cmudict-en-us.dict").string();
        // With an error code, an unreadable path counts as a missing model instead of throwing.
        std::error_code error;
        if (!std::filesystem::is_directory(hmm, error) || !std::filesystem::is_regular_file(lm, error))
            return Error{"no speech model in " + modelFolder.string()};
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                       dict.c_str(), "-logfn", "/dev/null", nullptr);
        if (!config) return Error{"the speech model's settings were refused"};
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);  // the decoder holds its own reference
        if (!decoder) return Error{"the speech model in " + modelFolder.string() + " did not load"};
        // The spelling added here is the one sentenceFromWords looks for. The last argument makes
        // the decoder take in each word at once.
        for (const auto& hint : *shared) ps_add_word(decoder, hint.word.c_str(), hint.phones.c_str(), TRUE);
        return std::unique_ptr<SpeechRecogniser>(std::make_unique<PocketSphinxRecogniser>(decoder, shared));
    };
}

}  // namespace pallimor
