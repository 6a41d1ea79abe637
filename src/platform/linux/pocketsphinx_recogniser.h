#pragma once
// Speech recognition with PocketSphinx and its US English model: on the computer, no
// network. Words the model does not know (the product's own names) are added to its
// dictionary and language model with their pronunciation.

#include "features/voice_notes/speech_recogniser.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pallimor {

struct SpeechHint {
    std::string word;      // as the dictionary spells it (lower case)
    std::string phones;    // its pronunciation in the model's phone set
    std::string written;   // how it appears in the text
};

// The model folder holds "en-us" (the acoustic model), "en-us.lm.bin" and
// "cmudict-en-us.dict". Each call of the factory loads a decoder of its own; loads are
// taken one at a time because the library's start-up is not safe to run twice at once.
SpeechRecogniserFactory pocketSphinxRecognisers(std::filesystem::path modelFolder, std::vector<SpeechHint> hints);

// The decoder's words as a sentence: hint words written their way, the first word and
// "I" (with "I'm", "I'll" and the like) capitalised.
std::string sentenceFromWords(const std::string& hypothesis, const std::vector<SpeechHint>& hints);

}  // namespace pallimor
