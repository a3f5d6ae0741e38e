#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

// One playable sound. It plays asynchronously; play() after stop() starts it
// again from the beginning.
class PlatformSound {
public:
    virtual ~PlatformSound() = default;
    virtual void stop() = 0;
    // 0 (silent) … 1 (full scale).
    virtual void setVolume(float level) = 0;
    virtual void play() = 0;
};

// Makes sound objects. The application uses the audio-device player; tests use
// a recording fake, so they never need a sound device.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // A sound over WAV bytes in memory; none when they cannot be decoded.
    virtual std::shared_ptr<PlatformSound> fromWav(const QByteArray& wav) = 0;
    // A sound over the WAV file at `path` (a file or a ":/" resource); none
    // when there is no such file or it cannot be decoded.
    virtual std::shared_ptr<PlatformSound> fromFile(const QString& path) = 0;
    // The desktop sound of that name (the application ships its own "Pop").
    virtual std::shared_ptr<PlatformSound> systemSound(const QString& name) = 0;

    // The player over the default audio output. The first call loads the audio
    // module (next to the program, or in its installed library folder); without
    // it every sound is none and a warning is logged once.
    static std::shared_ptr<SoundPlayer> audioDevice();
};
