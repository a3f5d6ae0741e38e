#pragma once

#include <QSet>
#include <QStringList>

#include "platform/SoundPlayer.h"

// A player that plays nothing and writes down what it was asked to do, one
// line per call: "make <label>", "stop <label>", "volume <label> <level>",
// "play <label>". Labels: "wav#<n>" for the n-th sound made from memory (from
// 1), the path for files, "system:<name>" for desktop sounds.
class FakeSoundPlayer : public SoundPlayer {
public:
    QStringList calls;
    QList<QByteArray> wavs; // what fromWav was given, in order
    QSet<QString> missingFiles;
    bool wavFails = false;

    std::shared_ptr<PlatformSound> fromWav(const QByteArray& wav) override {
        wavs << wav;
        if (wavFails) return nullptr;
        return make(QStringLiteral("wav#%1").arg(wavs.size()));
    }
    std::shared_ptr<PlatformSound> fromFile(const QString& path) override {
        if (missingFiles.contains(path)) return nullptr;
        return make(path);
    }
    std::shared_ptr<PlatformSound> systemSound(const QString& name) override {
        return make(QStringLiteral("system:") + name);
    }

    // Only the lines that start with `verb`.
    QStringList only(const QString& verb) const {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(verb + QLatin1Char(' '))) out << c;
        return out;
    }

private:
    class Sound : public PlatformSound {
    public:
        Sound(FakeSoundPlayer* owner, QString label) : owner_(owner), label_(std::move(label)) {}
        void stop() override { owner_->calls << QStringLiteral("stop ") + label_; }
        void setVolume(float level) override {
            owner_->calls << QStringLiteral("volume %1 %2").arg(label_).arg(static_cast<double>(level));
        }
        void play() override { owner_->calls << QStringLiteral("play ") + label_; }

    private:
        FakeSoundPlayer* owner_;
        QString label_;
    };

    std::shared_ptr<PlatformSound> make(const QString& label) {
        calls << QStringLiteral("make ") + label;
        return std::make_shared<Sound>(this, label);
    }
};
