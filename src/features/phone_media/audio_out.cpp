#include "features/phone_media/audio_out.h"

#include "core/text.h"

namespace pallimor {

namespace {
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";
}

std::optional<AudioDevice> AudioOut::findOutputDevice(const std::vector<AudioDevice>& devices, std::string_view match) {
    for (const auto& device : devices)
        if (containsIgnoringCase(device.id, match) || containsIgnoringCase(device.description, match)) return device;
    return std::nullopt;
}

std::vector<float> AudioOut::samplesFrom(std::string_view pcm16) {
    std::vector<float> samples(pcm16.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        auto low = static_cast<uint8_t>(pcm16[2 * i]), high = static_cast<uint8_t>(pcm16[2 * i + 1]);
        samples[i] = static_cast<float>(static_cast<int16_t>(uint16_t(low | high << 8))) * (1.0f / 32768.0f);
    }
    return samples;
}

std::shared_ptr<AudioOut> AudioOut::create(const std::string& match, Result<std::unique_ptr<AudioSystem>> system,
                                           const ConsoleLine& say) {
    auto devices = system ? (*system)->outputDevices() : Result<std::vector<AudioDevice>>(system.error());
    if (!devices) {
        say(kWarning + "Audio engine failed: " + devices.error().message);
        return nullptr;
    }
    auto device = findOutputDevice(*devices, match);
    if (!device) {
        say(kWarning + "No audio device matching \"" + match + "\" \xE2\x80\x94 install BlackHole 2ch to use the phone as a mic.");
        // The recipe is offered where the device it makes would be the one found.
        if (containsIgnoringCase("BlackHole", match))
            say(kWarning + "On Linux, make it with: pactl load-module module-null-sink sink_name=BlackHole "
                       "sink_properties=device.description=BlackHole norewinds=1 && pactl load-module module-remap-source "
                       "master=BlackHole.monitor source_name=PhoneMic source_properties=device.description=Phone-microphone");
        return nullptr;
    }
    std::string name = device->description.empty() ? device->id : device->description;
    auto playback = (*system)->play(*device, kSampleRate);
    if (!playback) {
        say(kWarning + "Could not route audio to " + name);
        return nullptr;
    }
    return std::make_shared<AudioOut>(std::move(system).value(), std::move(playback).value(), std::move(name));
}

AudioOut::AudioOut(std::unique_ptr<AudioSystem> system, std::unique_ptr<AudioPlayback> playback, std::string deviceName)
    : system_(std::move(system)), playback_(std::move(playback)), deviceName_(std::move(deviceName)) {}

// The stream goes before the system it belongs to; no completion runs after it.
AudioOut::~AudioOut() { playback_.reset(); }

void AudioOut::play(std::string_view pcm16) {
    const long frames = static_cast<long>(pcm16.size() / 2);
    if (frames == 0) return;
    // A chunk longer than the limit would alone hold back everything after it by its
    // length (an 8 MiB message is over four minutes), so it goes as the rule drops any.
    if (frames > kMaxQueuedFrames) return;
    {
        // Checked before adding: what waits may pass the limit by one chunk at most.
        std::lock_guard guard(queued_->lock);
        if (queued_->frames > kMaxQueuedFrames) return;
        queued_->frames += frames;
    }
    playback_->schedule(samplesFrom(pcm16), [queued = queued_, frames] {
        std::lock_guard guard(queued->lock);
        queued->frames -= frames;
    });
}

long AudioOut::queuedFrames() const {
    std::lock_guard guard(queued_->lock);
    return queued_->frames;
}

}  // namespace pallimor
