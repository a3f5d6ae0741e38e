/*
 * Turns a SoundChoice into audio: impactPlayback decides how a choice plays, and playImpact
 * carries that out through one shared State. The State holds the player, the volume source, the
 * take chooser and the sounds made so far. The slaps and the whomp whomp are synthesised once as
 * float samples, wrapped in a 16-bit mono WAV and handed to the player; recordings are read from
 * resources on every play. state() fills in defaults on first use, use() swaps in another player
 * and sources, and release() drops all of it.
 */
#include "sounds/Sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QRandomGenerator>
#include <QtEndian>

#include "base/ApplicationEnd.h"
#include "settings/Settings.h"
#include "sounds/AlertSounds.h"
#include "platform/SoundPlayer.h"
#include "sounds/Biquad.h"

namespace {

constexpr float kTwoPi = 6.283185f;

// The noise source of the slap: a 64-bit LCG, so a take is the same on every run.
struct Lcg {
    std::uint64_t s;
    float noise() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Bits 40 to 55 of the state give 0…65535, which maps to −1…1: 0 gives −1 and 65535 gives
        // 1.
        return static_cast<float>((s >> 40) & 0xFFFF) / 32767.5f - 1.0f;
    }
};

void normalise(std::vector<float>& x) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    // All-silent input is left as it is; otherwise the loudest sample becomes ±0.92.
    if (peak == 0) return;
    for (float& v : x) v = v / peak * 0.92f;
}

struct State {
    std::shared_ptr<SoundPlayer> player;
    std::function<int()> volume;
    Sounds::TakeChooser chooseTake;
    bool slapsMade = false;
    std::vector<std::shared_ptr<PlatformSound>> slaps;
    bool whompMade = false;
    std::shared_ptr<PlatformSound> whompWhomp;
    std::shared_ptr<PlatformSound> playing; // keeps the last started sound alive
};

State& stored() {
    static State s;
    return s;
}

// The sounds hold audio outputs, which must go while Qt still runs.
void watchApplication() { ApplicationEnd::releaseWith(&Sounds::release); }

State& state() {
    State& s = stored();
    // The first call opens the audio device and hands release() to ApplicationEnd::releaseWith.
    if (!s.player) {
        s.player = SoundPlayer::audioDevice();
        watchApplication();
    }
    // The default volume reads the settings on each play, so a change applies at once.
    if (!s.volume) s.volume = [] { return AlertSounds(Settings::shared().defaults()).volume(); };
    // bounded(count) returns a number in 0…count−1.
    if (!s.chooseTake) s.chooseTake = [](unsigned count) { return QRandomGenerator::global()->bounded(count); };
    return s;
}

} // namespace

void Sounds::use(std::shared_ptr<SoundPlayer> player, std::function<int()> volumePercent, TakeChooser chooseTake) {
    // Anything made with the old player is dropped before the new one is installed.
    release();
    State& s = stored();
    s.player = std::move(player);
    s.volume = std::move(volumePercent);
    s.chooseTake = std::move(chooseTake);
    watchApplication();
}

void Sounds::loadOutput() { state(); }

void Sounds::release() {
    // Taken out first: a sound's destructor finds the state already empty.
    State gone = std::move(stored());
    // A moved-from State keeps its flags, so the store is reset explicitly; otherwise slapsMade
    // would stay true with no slaps.
    stored() = State{};
}

ImpactPlayback Sounds::impactPlayback(SoundChoice choice, const std::function<bool(const QString&)>& loaded) {
    switch (choice) {
    case SoundChoice::off: return ImpactPlayback::silent();
    case SoundChoice::slap: return ImpactPlayback::slap();
    case SoundChoice::pop: return ImpactPlayback::pop();
    case SoundChoice::whompWhomp: return ImpactPlayback::whompWhomp();
    default: break;
    }
    const auto name = choice.recording();
    // With no recording name, or when loaded() reports a failed load, the choice plays as a slap.
    if (name && loaded(*name)) return ImpactPlayback::file(*name);
    return ImpactPlayback::slap();
}

float Sounds::level(int percent) {
    // For example, 150 clamps to 100 and gives playbackVolume, while 50 gives half of it.
    return static_cast<float>(std::clamp(percent, 0, 100)) * playbackVolume / 100.0f;
}

void Sounds::prepare(PlatformSound& sound, int percent) { sound.setVolume(level(percent)); }

std::shared_ptr<PlatformSound> Sounds::loadRecording(const QString& name) {
    return state().player->fromFile(QStringLiteral(":/sounds/") + name + QStringLiteral(".wav"));
}

void Sounds::play(const std::shared_ptr<PlatformSound>& sound) {
    if (!sound) return;
    State& s = state();
    sound->stop(); // a sound still playing starts over rather than overlapping
    prepare(*sound, s.volume());
    sound->play();
    // Holding it here keeps the sound alive after a freshly loaded recording's only other owner
    // goes away.
    s.playing = sound;
}

void Sounds::playRandomSlap() {
    State& s = state();
    if (!s.slapsMade) {
        // The flag is set before building, so a take that fails to load is skipped and never
        // retried.
        s.slapsMade = true;
        for (int take = 0; take < 4; ++take)
            if (auto sound = s.player->fromWav(wav(slapSamples(take)))) s.slaps.push_back(std::move(sound));
    }
    if (s.slaps.empty()) return;
    const auto count = static_cast<unsigned>(s.slaps.size());
    // The chooser's answer is capped at the last index, so an injected chooser cannot index past
    // the list.
    play(s.slaps[std::min(s.chooseTake(count), count - 1)]);
}

void Sounds::playImpact(SoundChoice choice) {
    // A recording is loaded afresh on every play; the load that answered the
    // question is the one played.
    std::shared_ptr<PlatformSound> recording;
    const ImpactPlayback playback = impactPlayback(choice, [&](const QString& name) {
        recording = loadRecording(name);
        return recording != nullptr;
    });
    State& s = state();
    switch (playback.kind) {
    case ImpactPlayback::Case::silent: return;
    case ImpactPlayback::Case::pop: play(s.player->systemSound(QStringLiteral("Pop"))); return;
    case ImpactPlayback::Case::slap: playRandomSlap(); return;
    case ImpactPlayback::Case::whompWhomp:
        if (!s.whompMade) {
            s.whompMade = true;
            // It is made only once; if fromWav fails the pointer stays null, and play() ignores it
            // from then on.
            s.whompWhomp = s.player->fromWav(wav(whompWhompSamples()));
        }
        play(s.whompWhomp);
        return;
    case ImpactPlayback::Case::file:
        if (recording) play(recording);
        else playRandomSlap();
        return;
    }
}

std::vector<float> Sounds::slapSamples(int take) {
    constexpr float bodyFrequencies[] = {1350, 1650, 1200, 1900};
    constexpr float bodyDecays[] = {0.019f, 0.016f, 0.022f, 0.015f};
    // Any take, negative ones too, picks one of the four voices: take −1 gives ((−1 % 4) + 4) % 4
    // = 3.
    const int i = ((take % 4) + 4) % 4;
    const float bodyFrequency = bodyFrequencies[i];
    const float bodyDecay = bodyDecays[i];

    // The seed depends only on take, so take 0 always starts from 24301 and renders the same
    // samples.
    Lcg rng{7919ULL * static_cast<std::uint64_t>(static_cast<std::int64_t>(take)) + 24301ULL};
    Biquad body = Biquad::bandpass(bodyFrequency, 0.8f, sampleRate);
    Biquad crack = Biquad::highpass(3200, 0.7f, sampleRate);
    Biquad tail = Biquad::bandpass(bodyFrequency * 0.8f, 1.2f, sampleRate);
    float phi = 0;

    std::vector<float> x(slapLength);
    for (int j = 0; j < slapLength; ++j) {
        const float t = static_cast<float>(j) / sampleRate;
        // Noise is drawn for the crack first, then the body, then the tail; changing this order
        // changes every take.
        const float crackInput = rng.noise();
        const float bodyInput = rng.noise();
        const float yBody = body.run(bodyInput);
        const float yCrack = crack.run(crackInput);
        // A 0.6 ms linear rise: t = 0.3 ms gives 0.5.
        const float attack = std::min(t / 0.0006f, 1.0f);
        const float sBody = std::exp(-t / bodyDecay) * (attack * yBody);
        const float sCrack = std::exp(-t / 0.0022f) * (attack * yCrack);
        // The ringing tail starts 14 ms in; before that neither it nor the noise advances for it.
        const float u = t - 0.014f;
        float sTail = 0;
        if (u > 0) {
            const float yTail = tail.run(rng.noise());
            sTail = std::exp(-u / 0.009f) * (std::min(u / 0.001f, 1.0f) * yTail) * 0.8f;
        }
        const float click = 0.9f * sCrack + 2.6f * sBody + sTail;
        // The thump glides from 160 Hz at the start towards 85 Hz; adding up phi keeps the wave
        // continuous while the frequency falls.
        const float thumpFrequency = 85.0f + 75.0f * std::exp(-t / 0.018f);
        phi = phi + kTwoPi * thumpFrequency / sampleRate;
        const float thump = std::exp(-t / 0.026f) * (std::min(t / 0.0015f, 1.0f) * std::sin(phi)) * 0.3f;
        x[j] = thump + click;
    }
    const float tanh12 = 0.8336546f;
    // A soft clip by tanh(1.2v), divided by tanh(1.2) so that an input of 1 still gives 1.
    for (float& v : x) v = std::tanh(1.2f * v) / tanh12;
    // 20 ms fade-out; the last sample ends at exactly 0.
    for (int l = 0; l < 882; ++l) x[slapLength - 1 - l] = x[slapLength - 1 - l] * static_cast<float>(l) / 882.0f;
    // Normalising runs after the fade, so the peak is found in the finished shape.
    normalise(x);
    return x;
}

std::vector<float> Sounds::whompWhompSamples() {
    struct Note {
        float start, length, frequency;
    };
    // Two notes: 196 Hz for 0.3 s, then 147 Hz for 0.52 s starting at 0.36 s, leaving a 60 ms gap
    // between them.
    constexpr Note notes[] = {{0.0f, 0.3f, 196.0f}, {0.36f, 0.52f, 147.0f}};
    std::vector<float> out(whompWhompLength, 0.0f);
    for (const Note& note : notes) {
        const int first = static_cast<int>(note.start * sampleRate);
        const int n = static_cast<int>(note.length * sampleRate);
        float phi = 0;
        for (int i = 0; i < n; ++i) {
            const int index = first + i;
            // Samples past whompWhompLength are skipped, not wrapped.
            if (index >= whompWhompLength) continue;
            const float g = static_cast<float>(i) / static_cast<float>(n);
            // The pitch sinks by up to 8 % over the note.
            phi = phi + (1.0f - 0.08f * g * g) * (note.frequency * kTwoPi) / sampleRate;
            // Brightness: 0.5 at the note's edges, 3 in its middle.
            const float b = std::sin(std::min(1.3f * g, 1.0f) * 3.1415925f) * 2.5f + 0.5f;
            float tone = 0;
            // Seven harmonics, the k-th weighted by exp(−k/b), so a larger b keeps more of the
            // upper ones.
            for (int k = 1; k <= 7; ++k)
                tone = tone + std::exp(-static_cast<float>(k) / b) * std::sin(static_cast<float>(k) * phi);
            // The envelope rises over the first 12 % of the note and falls over the last 18 %; in
            // between it is 1.
            const float envelope = std::min((1.0f - g) / 0.18f, 1.0f) * std::min(g / 0.12f, 1.0f);
            // Notes are added into the buffer, so overlapping notes would mix.
            out[index] = tone * envelope + out[index];
        }
    }
    normalise(out);
    return out;
}

QByteArray Sounds::wav(const std::vector<float>& samples) {
    const std::uint64_t n = samples.size();
    // The limit keeps 36 + 2n below 2^32, so both size fields fit in 32 bits; a longer input gives
    // an empty array.
    if (n >= (1ULL << 31) - 18) return {};
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + 2 * n));
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF", 4);
    u32(static_cast<quint32>(36 + 2 * n));
    out.append("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    // 44100 samples per second, 88200 bytes per second and 2-byte frames for 16-bit mono.
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.append("data", 4);
    u32(static_cast<quint32>(2 * n));
    for (float s : samples) {
        qint16 v;
        // NaN becomes silence, 1 or more becomes 32767, and anything below −1 is held at −1; for
        // example, 0.5 gives 16383.
        if (std::isnan(s)) v = 0;
        else if (s >= 1.0f) v = 32767;
        else v = static_cast<qint16>(std::max(s, -1.0f) * 32767.0f); // truncates towards zero
        u16(static_cast<quint16>(v));
    }
    return out;
}
