#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "sounds/SoundChoice.h"

class PlatformSound;
class SoundPlayer;

// How one sound choice plays.
struct ImpactPlayback {
    enum class Case { file, silent, pop, slap, whompWhomp };
    Case kind = Case::silent;
    QString recording; // only for `file`

    static ImpactPlayback file(const QString& name) { return {Case::file, name}; }
    static ImpactPlayback silent() { return {Case::silent, {}}; }
    static ImpactPlayback pop() { return {Case::pop, {}}; }
    static ImpactPlayback slap() { return {Case::slap, {}}; }
    static ImpactPlayback whompWhomp() { return {Case::whompWhomp, {}}; }
    bool operator==(const ImpactPlayback&) const = default;
};

// Plays the alert sounds: the slap takes and the whomp whomp are synthesised
// here the first time they are needed, the other choices are WAV recordings
// among the resources (":/sounds/<base name>.wav"), and "Pop" is the desktop
// sound of that name. Main thread only; the platform plays asynchronously.
class Sounds {
public:
    static constexpr float playbackVolume = 0.85f;
    static constexpr float sampleRate = 44100.0f;
    static constexpr int slapLength = 7938;         // 0.18 s
    static constexpr int whompWhompLength = 40572;  // 0.92 s

    // Plays a choice at the stored volume; a recording that cannot be loaded
    // plays a slap instead.
    static void playImpact(SoundChoice choice);
    static ImpactPlayback impactPlayback(SoundChoice choice, const std::function<bool(const QString&)>& loaded);

    // Percent (clamped to 0…100) to the platform's 0…1 level.
    static float level(int percent);
    static void prepare(PlatformSound& sound, int percent);

    // Take k: a filtered-noise crack over a falling thump, the same samples for
    // the same k. Peak 0.92, last sample 0.
    static std::vector<float> slapSamples(int take);
    // Two falling, softly buzzing notes. Peak 0.92.
    static std::vector<float> whompWhompSamples();
    // A mono 16-bit 44.1 kHz WAV file of the samples (clipped to ±1); empty for
    // more samples than its length fields can hold.
    static QByteArray wav(const std::vector<float>& samples);

    // Which of `count` slap takes plays next: a number below `count`.
    using TakeChooser = std::function<unsigned(unsigned count)>;

    // The player, the volume (percent) every sound follows and the choice of
    // slap take. Until set, the audio-device player, the user's stored volume
    // and a random take. Setting them drops the sounds made so far.
    static void use(std::shared_ptr<SoundPlayer> player, std::function<int()> volumePercent,
                    TakeChooser chooseTake = {});
    // Makes the player now if it is not made yet: the audio-device player loads
    // its module then. Called as a slap starts, so that the sound at its impact
    // finds the output ready.
    static void loadOutput();
    // Drops the player and every sound made, with their audio outputs; the
    // next play starts afresh. Done before the application object goes.
    static void release();

private:
    static std::shared_ptr<PlatformSound> loadRecording(const QString& name);
    static void play(const std::shared_ptr<PlatformSound>& sound);
    static void playRandomSlap();
};
