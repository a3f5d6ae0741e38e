#pragma once

#include <optional>

#include <QAudioFormat>

#include "platform/SoundPlayer.h"

// Plays 16-bit PCM WAV data through QAudioSink on the default audio output.
// Without an output device every sound is made but plays nothing. The
// application loads it as a module on the first sound (see
// SoundPlayer::audioDevice()), so Qt Multimedia and the sound server's
// libraries stay out of a process that has played none.
class AudioSinkPlayer : public SoundPlayer {
public:
    std::shared_ptr<PlatformSound> fromWav(const QByteArray& wav) override;
    std::shared_ptr<PlatformSound> fromFile(const QString& path) override;
    std::shared_ptr<PlatformSound> systemSound(const QString& name) override;

    struct Pcm {
        QAudioFormat format;
        QByteArray frames;
    };
    // Reads a RIFF/WAVE file of 16-bit integer PCM, mono or stereo; none for
    // anything else or a damaged file.
    static std::optional<Pcm> decode(const QByteArray& wav);
};
