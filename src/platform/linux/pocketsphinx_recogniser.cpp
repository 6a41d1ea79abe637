/*
 * Builds speech recognisers on PocketSphinx decoders and tidies what they hear into a sentence.
 * The factory loads the model, teaches the decoder the hint words and hands it to a recogniser,
 * which owns it from then on. The same hint list is used twice: its phones let the decoder hear a
 * word, and its written form replaces that word in the text.
 */
#include "platform/linux/pocketsphinx_recogniser.h"

#include <pocketsphinx.h>

#include <cctype>
#include <sstream>

namespace pallimor {

namespace {

class PocketSphinxRecogniser final : public SpeechRecogniser {
public:
    PocketSphinxRecogniser(ps_decoder_t* decoder, std::shared_ptr<const std::vector<SpeechHint>> hints)
        : decoder_(decoder), hints_(std::move(hints)) {}
    ~PocketSphinxRecogniser() override { ps_free(decoder_); }

    std::string recognise(const std::vector<int16_t>& samples) override {
        // An utterance that cannot be started gives the same empty text as silence.
        if (ps_start_utt(decoder_) < 0) return {};
        // The last two arguments ask for the search to run now and say that the samples are the
        // whole utterance, so one recording goes in as a single call.
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(decoder_, &score);
        // The hypothesis belongs to the decoder, so it is made into a string of our own before the
        // next utterance can replace it. It is null when nothing was recognised.
        return hypothesis ? sentenceFromWords(hypothesis, *hints_) : std::string();
    }

private:
    ps_decoder_t* decoder_;
    std::shared_ptr<const std::vector<SpeechHint>> hints_;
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
