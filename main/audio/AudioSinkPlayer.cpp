/*
 * Turns WAV bytes into playable sounds. decode walks the RIFF chunks, takes the format from "fmt "
 * and the samples from the first "data" chunk, and yields a Pcm. fromWav wraps that Pcm in an
 * AudioSinkSound, which plays its frames from an in-memory QBuffer through a QAudioSink made on
 * the first play that finds a usable output. fromFile and systemSound only locate and read the
 * bytes before handing them to fromWav. The exported C function hands the player to whatever loads
 * this module.
 */
#include "audio/AudioSinkPlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

#include <cstring>

namespace {

// Resource files are small; anything bigger than this is not one of ours.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// One decoded sound. It owns its frames and a buffer over them, and creates its sink lazily so a
// sound that is never played opens no audio output.
class AudioSinkSound : public PlatformSound {
public:
    explicit AudioSinkSound(AudioSinkPlayer::Pcm pcm) : pcm_(std::move(pcm)) {
        // The buffer is not opened here; play() opens it each time it starts.
        buffer_.setData(pcm_.frames);
    }

    // Closing the buffer lets the next play() reopen it, which puts its read position back at the
    // first frame.
    void stop() override {
        if (sink_) sink_->stop();
        if (buffer_.isOpen()) buffer_.close();
    }

    void setVolume(float level) override {
        // Kept so that a sink created by a later play() starts at this level.
        volume_ = level;
        if (sink_) sink_->setVolume(level);
    }

    void play() override {
        // Each play starts from the beginning, cutting off any playback still running.
        stop();
        if (!sink_) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            // With no output device or an unsupported format the call returns quietly and sink_
            // stays empty, so a later play() looks for a device again.
            if (device.isNull() || !device.isFormatSupported(pcm_.format)) return;
            sink_ = std::make_unique<QAudioSink>(device, pcm_.format);
        }
        sink_->setVolume(volume_);
        buffer_.open(QIODevice::ReadOnly);
        // The sink pulls frames from the buffer until it is exhausted or stop() runs.
        sink_->start(&buffer_);
    }

private:
    AudioSinkPlayer::Pcm pcm_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_;
    float volume_ = 1.0f;
};

// Reads the field from any byte address, with no alignment needed, as RIFF stores it: least
// significant byte first.
quint32 le32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint16 le16(const char* p) { return qFromLittleEndian<quint16>(p); }

} // namespace

// Each chunk is an 8-byte header (4-byte id, 4-byte little-endian length) followed by its body.
// For a plain 44-byte file, "fmt " sits at 12 with length 16, so the next chunk starts at 12 + 8 +
// 16 = 36, and the data body begins at 44.
std::optional<AudioSinkPlayer::Pcm> AudioSinkPlayer::decode(const QByteArray& wav) {
    const qsizetype size = wav.size();
    const char* d = wav.constData();
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype pos = 12;
    // Only reads a chunk whose whole 8-byte header lies inside the data.
    while (pos + 8 <= size) {
        const char* id = d + pos;
        const quint32 len = le32(d + pos + 4);
        const qsizetype body = pos + 8;
        // A length that runs past the end of the data rejects the file. The widened comparison
        // keeps a huge length from wrapping around.
        if (static_cast<quint64>(len) > static_cast<quint64>(size - body)) return std::nullopt;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The fields read below reach offset 16 of the body, so a shorter "fmt " chunk cannot
            // hold them.
            if (len < 16) return std::nullopt;
            const quint16 tag = le16(d + body);
            const quint16 channels = le16(d + body + 2);
            const quint32 rate = le32(d + body + 4);
            const quint16 bits = le16(d + body + 14);
            // Accepts only format tag 1 (integer PCM), 16-bit samples, one or two channels, and
            // 8000 to 192000 samples per second.
            if (tag != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 8000 || rate > 192000)
                return std::nullopt;
            QAudioFormat f;
            f.setSampleRate(static_cast<int>(rate));
            f.setChannelCount(channels);
            f.setSampleFormat(QAudioFormat::Int16);
            format = f;
        } else if (std::memcmp(id, "data", 4) == 0) {
            // A data chunk seen before any format chunk cannot be interpreted, so the file is
            // refused.
            if (!format) return std::nullopt;
            const qsizetype frameBytes = 2 * format->channelCount();
            // Drops a trailing partial frame. For stereo a frame is 4 bytes, so a length of 10
            // keeps 8.
            const qsizetype usable = len - len % frameBytes;
            if (usable == 0) return std::nullopt;
            // The first data chunk ends the walk; any chunks after it are not read.
            return Pcm{*format, wav.mid(body, usable)};
        }
        pos = body + len + (len & 1); // chunks are padded to even sizes
    }
    // The chunks ran out without a data chunk.
    return std::nullopt;
}

std::shared_ptr<PlatformSound> AudioSinkPlayer::fromWav(const QByteArray& wav) {
    auto pcm = decode(wav);
    if (!pcm) return nullptr;
    return std::make_shared<AudioSinkSound>(std::move(*pcm));
}

std::shared_ptr<PlatformSound> AudioSinkPlayer::fromFile(const QString& path) {
    QFile f(path);
    // Refuses a file that will not open, or is larger than the limit, before any bytes are read.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes) return nullptr;
    return fromWav(f.readAll());
}

std::shared_ptr<PlatformSound> AudioSinkPlayer::systemSound(const QString& name) {
    // A name such as "bell" becomes ":/sounds/system/bell.wav" in the Qt resources.
    return fromFile(QStringLiteral(":/sounds/system/") + name + QStringLiteral(".wav"));
}

// What SoundPlayer::audioDevice() looks up once it has loaded this module.
extern "C" Q_DECL_EXPORT SoundPlayer* bonkbell_audio_player() { return new AudioSinkPlayer; }
