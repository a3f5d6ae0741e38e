#include "platform/SoundPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include "base/Log.h"

namespace {

using MakePlayer = SoundPlayer* (*)();

// Without the audio module nothing can play: every sound is none.
class SilentPlayer : public SoundPlayer {
public:
    std::shared_ptr<PlatformSound> fromWav(const QByteArray&) override { return nullptr; }
    std::shared_ptr<PlatformSound> fromFile(const QString&) override { return nullptr; }
    std::shared_ptr<PlatformSound> systemSound(const QString&) override { return nullptr; }
};

// The module stays loaded for the rest of the process: its sounds may be
// played until the application object goes.
MakePlayer loadAudioModule() {
    const QString program = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral(BONKBELL_AUDIO_MODULE);
    for (const QString& path : {program + QLatin1Char('/') + name,
                                program + QStringLiteral("/" BONKBELL_AUDIO_MODULE_DIR "/") + name}) {
        if (!QFileInfo(path).isFile()) continue;
        QLibrary module(path);
        if (const auto make = reinterpret_cast<MakePlayer>(module.resolve("bonkbell_audio_player"))) return make;
        log(QStringLiteral("WARN audio output not loaded: ") + module.errorString());
        return nullptr;
    }
    log(QStringLiteral("WARN audio output not loaded: no ") + name + QStringLiteral(" beside ") + program);
    return nullptr;
}

} // namespace

std::shared_ptr<SoundPlayer> SoundPlayer::audioDevice() {
    static const MakePlayer make = loadAudioModule();
    if (!make) return std::make_shared<SilentPlayer>();
    return std::shared_ptr<SoundPlayer>(make());
}
