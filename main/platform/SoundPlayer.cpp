#include "platform/SoundPlayer.h"

#include "platform/Modules.h"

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
    return reinterpret_cast<MakePlayer>(Modules::resolve(QStringLiteral(BONKBELL_AUDIO_MODULE),
                                                         "bonkbell_audio_player", QStringLiteral("audio output")));
}

} // namespace

std::shared_ptr<SoundPlayer> SoundPlayer::audioDevice() {
    static const MakePlayer make = loadAudioModule();
    if (!make) return std::make_shared<SilentPlayer>();
    return std::shared_ptr<SoundPlayer>(make());
}
