// Recordings as the phone (or anyone with the code) uploads them: the WAV reader, the
// length check that comes before decoding, and the resampling to 16 kHz.
#include "features/voice_notes/speech_audio.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto length = pallimor::wavDuration(bytes);
    auto audio = pallimor::readWav(bytes);
    // The length check reads the same sizes the decoder does: both accept or both refuse.
    if (bool(length) != bool(audio)) __builtin_trap();
    if (!audio) return 0;
    if (audio->samples.size() != size_t(std::llround(length->count() * audio->sampleRate))) __builtin_trap();
    for (float sample : audio->samples)
        if (!(sample >= -1.0f && sample <= 1.0f)) __builtin_trap();
    // Long recordings are refused before this step in the service; here they would only be slow.
    if (length->count() < 30.0) (void)pallimor::toSpeechRate(*audio);
    return 0;
}
