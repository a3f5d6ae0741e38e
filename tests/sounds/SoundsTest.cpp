/*
 * Tests the sound engine behind Sounds: the synthesised slap takes and whomp whomp, the Biquad
 * filter coefficients, the 16-bit mono WAV writer, the mapping from a choice to how it plays, the
 * volume scale, and playback through FakeSoundPlayer with a fixed take chooser. It also checks
 * AudioSinkPlayer's WAV decoder on Sounds::wav output and on damaged headers, the player loaded
 * from the audio module, and that every built-in recording decodes and has a length and loudness
 * fit for an alert. Synthesised sounds are saved to the artefact directory so a person can listen
 * to them.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include "audio/AudioSinkPlayer.h"
#include "platform/SoundPlayer.h"
#include "sounds/Biquad.h"
#include "sounds/Sounds.h"
#include "support/TestSupport.h"
#include "SoundFakes.h"

namespace {

// Largest absolute sample; an empty input gives 0.
float peakOf(const std::vector<float>& x) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Leaves the sound beside the screenshots, for a person to play or plot.
void saveForListening(const QString& name, const std::vector<float>& x) {
    // If the file cannot be opened the sound is silently not saved, and the test carries on.
    QFile f(testing_support::artefactDir() + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly)) f.write(Sounds::wav(x));
}

} // namespace

TEST(SoundsSynthesis, SlapTakesKeepTheirShape) {
    // Take 7 lies beyond the four takes that playback offers, yet it must keep the same shape.
    for (int take : {0, 1, 2, 3, 4, 7}) {
        const auto x = Sounds::slapSamples(take);
        saveForListening(QStringLiteral("slap-take-%1.wav").arg(take), x);
        // 7938 samples at 44100 Hz is 0.18 s, and the fade ends on an exact zero.
        ASSERT_EQ(x.size(), 7938u) << take;
        EXPECT_EQ(x.back(), 0.0f) << take;
        // The peak is scaled to exactly 0.92.
        EXPECT_EQ(peakOf(x), 0.92f) << take; // exactly, and nothing beyond it
        // Asking for the same take again gives identical samples.
        EXPECT_EQ(x, Sounds::slapSamples(take)) << take;
        // The smack is loud at the start and has died away well before the fade.
        float early = 0, late = 0;
        // Samples 0..881 are the first 20 ms; from 5000 onward is after about 113 ms.
        for (int j = 0; j < 882; ++j) early = std::max(early, std::fabs(x[j]));
        for (int j = 5000; j < 7938; ++j) late = std::max(late, std::fabs(x[j]));
        EXPECT_GT(early, 0.5f) << take;
        EXPECT_LT(late, 0.1f) << take;
    }
    // Takes 0 and 4 share a body but not their noise.
    EXPECT_NE(Sounds::slapSamples(0), Sounds::slapSamples(4));
    // Neighbouring takes differ as well.
    EXPECT_NE(Sounds::slapSamples(0), Sounds::slapSamples(1));
}

TEST(SoundsSynthesis, WhompWhompIsTwoNotesWithSilenceAround) {
    const auto x = Sounds::whompWhompSamples();
    saveForListening(QStringLiteral("whomp-whomp.wav"), x);
    // 40572 samples is 0.92 s; samples 13230..15875 (0.30–0.36 s) are the gap between the notes,
    // and from 38808 (0.88 s) to the end is silence.
    ASSERT_EQ(x.size(), 40572u);
    EXPECT_EQ(peakOf(x), 0.92f);
    EXPECT_EQ(x, Sounds::whompWhompSamples());
    for (int j = 13230; j < 15876; ++j) ASSERT_EQ(x[j], 0.0f) << j;
    for (int j = 38808; j < 40572; ++j) ASSERT_EQ(x[j], 0.0f) << j;
    float first = 0, second = 0;
    for (int j = 0; j < 13230; ++j) first = std::max(first, std::fabs(x[j]));
    for (int j = 15876; j < 38808; ++j) second = std::max(second, std::fabs(x[j]));
    EXPECT_GT(first, 0.3f);
    EXPECT_GT(second, 0.3f);
}

TEST(SoundsSynthesis, HighPassCoefficientsMatchTheCookbook) {
    // Cutoff 3200 Hz, Q 0.7 at 44100 Hz; b0 equals b2 and b1 is minus twice b0, which is the shape
    // of a high-pass numerator.
    const Biquad hp = Biquad::highpass(3200, 0.7f, 44100);
    EXPECT_NEAR(hp.b0, 0.7218960f, 2e-6);
    EXPECT_NEAR(hp.b1, -1.4437920f, 2e-6);
    EXPECT_NEAR(hp.b2, 0.7218960f, 2e-6);
    EXPECT_NEAR(hp.a1, -1.3660853f, 2e-6);
    EXPECT_NEAR(hp.a2, 0.5214986f, 2e-6);
    // A band-pass lets its centre through at unity and blocks DC.
    Biquad bp = Biquad::bandpass(1000, 0.8f, 44100);
    float dc = 0;
    // 20000 steps of a constant 1 let the filter settle, so the last output shows its response at
    // DC.
    for (int i = 0; i < 20000; ++i) dc = bp.run(1.0f);
    EXPECT_NEAR(dc, 0.0f, 1e-4);
    // A fresh filter, so no state from the DC run carries into the sine run.
    bp = Biquad::bandpass(1000, 0.8f, 44100);
    float peak = 0;
    for (int i = 0; i < 44100; ++i) {
        const float y = bp.run(std::sin(6.283185f * 1000 * i / 44100));
        // Only the second half second counts, after the start-up transient has passed.
        if (i > 22050) peak = std::max(peak, std::fabs(y));
    }
    EXPECT_NEAR(peak, 1.0f, 0.01f);
}

TEST(SoundsWav, HeaderBytesAndSampleConversion) {
    // 1.5 and -2.0 clamp to +32767 and -32767 (not -32768), and 0.5 × 32767 = 16383.5 is cut to
    // 16383.
    const QByteArray w = Sounds::wav({1.5f, -2.0f, 0.5f});
    const QByteArray expected = QByteArray::fromHex("52494646"  // RIFF
                                                    "2a000000"  // 36 + 6
                                                    "57415645666d7420"  // WAVEfmt
                                                    "10000000"  // 16
                                                    "0100"      // PCM
                                                    "0100"      // mono
                                                    "44ac0000"  // 44100
                                                    "88580100"  // 88200
                                                    "0200"
                                                    "1000"
                                                    "64617461"  // data
                                                    "06000000"
                                                    "ff7f"      // 32767
                                                    "0180"      // -32767
                                                    "ff3f");    // 16383
    EXPECT_EQ(w.toHex(), expected.toHex());
    // A 44-byte header plus 3 samples of 2 bytes each gives 50.
    EXPECT_EQ(w.size(), 50);
    const QByteArray edges = Sounds::wav({1.0f, -1.0f, -0.5f, 0.99999f, 0.0f});
    const auto sample = [&](int i) { return qFromLittleEndian<qint16>(edges.constData() + 44 + 2 * i); };
    EXPECT_EQ(sample(0), 32767);
    EXPECT_EQ(sample(1), -32767);
    EXPECT_EQ(sample(2), -16383); // towards zero
    // 0.99999 × 32767 ≈ 32766.67, which truncates to 32766.
    EXPECT_EQ(sample(3), 32766);
    EXPECT_EQ(sample(4), 0);
    // Empty input still gets the full 44-byte header.
    EXPECT_EQ(Sounds::wav({}).size(), 44);
}

TEST(SoundsPlayback, ChoicesMapToHowTheyPlay) {
    // The predicate answers whether a recording with the given base name is available.
    const auto never = [](const QString&) { return false; };
    const auto always = [](const QString&) { return true; };
    // Cha-ching with its recording unavailable falls back to a slap.
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::chaChing, never), ImpactPlayback::slap());
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::chaChing, always),
              ImpactPlayback::file("B2-register-ka-ching-cc0"));
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::off, always), ImpactPlayback::silent());
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::slap, always), ImpactPlayback::slap());
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::pop, always), ImpactPlayback::pop());
    EXPECT_EQ(Sounds::impactPlayback(SoundChoice::whompWhomp, always), ImpactPlayback::whompWhomp());
    // Each choice with a recording asks the predicate with exactly its base name and then plays
    // that file.
    for (SoundChoice c : SoundChoice::allCases()) {
        if (!c.recording()) continue;
        QString asked;
        const auto p = Sounds::impactPlayback(c, [&](const QString& n) {
            asked = n;
            return true;
        });
        EXPECT_EQ(asked, *c.recording());
        EXPECT_EQ(p, ImpactPlayback::file(*c.recording()));
    }
    // level is the clamped volume / 100 × 0.85: 150 clamps to 100 and gives 0.85, 50 gives 0.425,
    // and -3 clamps to 0.
    EXPECT_EQ(Sounds::level(150), 0.85f);
    EXPECT_EQ(Sounds::level(50), 0.425f);
    EXPECT_EQ(Sounds::level(-3), 0.0f);
}

class SoundsPlayTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSoundPlayer> player = std::make_shared<FakeSoundPlayer>();
    int volume = 100;
    // The takes the slaps choose, in turn and then again from the start, and
    // how many takes each choice was offered.
    std::vector<unsigned> takes{0};
    std::size_t chosen = 0;
    QList<unsigned> offered;
    void SetUp() override {
        // The chooser records how many takes it was offered and returns the entries of takes in
        // turn, wrapping around with the modulo.
        Sounds::use(player, [this] { return volume; }, [this](unsigned count) {
            offered << count;
            return takes[chosen++ % takes.size()];
        });
    }
    void TearDown() override { Sounds::use(std::make_shared<FakeSoundPlayer>(), [] { return 0; }); }
};

TEST_F(SoundsPlayTest, SlapsAreMadeOnceAndRestartRatherThanOverlap) {
    // The first slap makes all four takes (wav#1..wav#4 for takes 0..3) and plays take 2, which is
    // wav#3.
    takes = {2, 0, 3, 1, 1};
    Sounds::playImpact(SoundChoice::slap);
    ASSERT_EQ(player->wavs.size(), 4);
    for (int take = 0; take < 4; ++take) EXPECT_EQ(player->wavs[take], Sounds::wav(Sounds::slapSamples(take)));
    // Each play stops the sound first, sets the volume, then starts it: take 2 is the third made.
    ASSERT_EQ(player->calls.size(), 7);
    EXPECT_EQ(player->calls.mid(4), (QStringList{"stop wav#3", "volume wav#3 0.85", "play wav#3"}));

    volume = 40;
    for (int i = 0; i < 4; ++i) Sounds::playImpact(SoundChoice::slap);
    EXPECT_EQ(player->wavs.size(), 4); // made once
    // The chooser's next entries 0, 3, 1, 1 map to wav#1, wav#4, wav#2, wav#2, with no new make
    // calls.
    EXPECT_EQ(player->only("play"), (QStringList{"play wav#3", "play wav#1", "play wav#4", "play wav#2", "play wav#2"}));
    EXPECT_EQ(offered, QList<unsigned>(5, 4u)); // every slap chooses among all four takes
    // Volume 40 gives 0.4 × 0.85 = 0.34; the second-to-last call is the volume line, and its third
    // field is the level.
    EXPECT_EQ(player->calls[player->calls.size() - 2].section(' ', 2), QString::number(0.34f));
}

TEST_F(SoundsPlayTest, RecordingsPopWhompAndSilence) {
    Sounds::playImpact(SoundChoice::coins);
    EXPECT_EQ(player->only("play"), QStringList{"play :/sounds/coins-cc0.wav"});
    // Recordings are not cached, so each play loads the file again.
    Sounds::playImpact(SoundChoice::coins); // loaded afresh each time
    EXPECT_EQ(player->only("make").count("make :/sounds/coins-cc0.wav"), 2);
    EXPECT_TRUE(player->wavs.isEmpty());

    player->calls.clear();
    Sounds::playImpact(SoundChoice::pop);
    // Pop plays the desktop sound of that name.
    EXPECT_EQ(player->only("play"), QStringList{"play system:Pop"});
    Sounds::playImpact(SoundChoice::off);
    EXPECT_EQ(player->only("play").size(), 1);

    Sounds::playImpact(SoundChoice::whompWhomp);
    Sounds::playImpact(SoundChoice::whompWhomp);
    // Whomp whomp is synthesised once and the same sound is replayed.
    ASSERT_EQ(player->wavs.size(), 1);
    EXPECT_EQ(player->wavs[0], Sounds::wav(Sounds::whompWhompSamples()));
    EXPECT_EQ(player->only("play").mid(1), (QStringList{"play wav#1", "play wav#1"}));
}

TEST_F(SoundsPlayTest, MissingRecordingFallsBackToASlap) {
    // With the file missing, level up falls back to a slap, which makes all four takes.
    player->missingFiles << ":/sounds/level-up-cc0.wav";
    Sounds::playImpact(SoundChoice::levelUp);
    EXPECT_EQ(player->wavs.size(), 4);
    ASSERT_EQ(player->only("play").size(), 1);
    EXPECT_TRUE(player->only("play")[0].startsWith("play wav#"));
}

TEST_F(SoundsPlayTest, SoundsThatCannotBeMadePlayNothing) {
    // fromWav fails: the slap tries four takes and whomp whomp one, which gives 5; coins has its
    // file missing; nothing plays.
    player->wavFails = true;
    Sounds::playImpact(SoundChoice::slap);
    Sounds::playImpact(SoundChoice::whompWhomp);
    player->missingFiles << ":/sounds/coins-cc0.wav";
    Sounds::playImpact(SoundChoice::coins);
    EXPECT_TRUE(player->only("play").isEmpty());
    EXPECT_EQ(player->wavs.size(), 5); // tried once each, not again
}

TEST(AudioSinkPlayer, DecodesOurWavAndRefusesDamagedFiles) {
    const QByteArray good = Sounds::wav(Sounds::slapSamples(1));
    // The decoded frames are the bytes after the 44-byte header.
    const auto pcm = AudioSinkPlayer::decode(good);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->format.sampleRate(), 44100);
    EXPECT_EQ(pcm->format.channelCount(), 1);
    EXPECT_EQ(pcm->frames, good.mid(44));

    QByteArray longer = good;
    // The data length at byte 40 is set far past the end of the buffer.
    qToLittleEndian<quint32>(0x7fffffff, longer.data() + 40); // data length past the end
    EXPECT_FALSE(AudioSinkPlayer::decode(longer));
    // 30 bytes is shorter than a full header.
    EXPECT_FALSE(AudioSinkPlayer::decode(good.left(30)));
    EXPECT_FALSE(AudioSinkPlayer::decode(QByteArray("RIFF\0\0\0\0WAVE", 12)));
    QByteArray eightBit = good;
    // Bits per sample at byte 34 set to 8 is refused, so only 16-bit data decodes here.
    qToLittleEndian<quint16>(8, eightBit.data() + 34);
    EXPECT_FALSE(AudioSinkPlayer::decode(eightBit));

    // Without a sound device nothing plays, and nothing goes wrong.
    AudioSinkPlayer player;
    auto sound = player.fromWav(good);
    ASSERT_TRUE(sound);
    sound->setVolume(0.2f);
    sound->play();
    // Playing twice and then stopping, with no device, must not fail.
    sound->play();
    sound->stop();
    // A missing resource gives no sound.
    EXPECT_FALSE(player.fromFile(":/sounds/no-such-sound.wav"));
}

// The application's player is the audio module beside the program, loaded on
// the first call: it makes sounds of our WAV data and of the built-in "Pop"
// (a module that cannot be loaded would make none).
TEST(AudioModule, TheApplicationsPlayerComesFromTheModule) {
    // audioDevice loads the module on its first call.
    const auto player = SoundPlayer::audioDevice();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->fromWav(Sounds::wav(Sounds::slapSamples(0))));
    EXPECT_TRUE(player->systemSound(QStringLiteral("Pop")));
    // The four bytes "RIFF" alone are refused.
    EXPECT_FALSE(player->fromWav(QByteArray("RIFF")));
}

TEST(SoundResources, EveryRecordingAndPopAreBuiltIn) {
    QStringList paths;
    for (SoundChoice c : SoundChoice::allCases())
        if (c.recording()) paths << QStringLiteral(":/sounds/") + *c.recording() + QStringLiteral(".wav");
    paths << QStringLiteral(":/sounds/system/Pop.wav");
    // Nine choices have recordings; adding Pop gives 10.
    ASSERT_EQ(paths.size(), 10);
    for (const QString& path : paths) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const auto pcm = AudioSinkPlayer::decode(f.readAll());
        ASSERT_TRUE(pcm) << path.toStdString();
        // Mono 16-bit, so each frame is 2 bytes.
        const qint64 frames = pcm->frames.size() / 2;
        EXPECT_GT(frames, 44100 / 10) << path.toStdString(); // more than a tenth of a second
        EXPECT_LT(frames, 44100 * 3) << path.toStdString();  // short enough for an alert
        // Loud enough to hear, and clean to the end.
        qint16 peak = 0;
        for (qint64 i = 0; i < frames; ++i)
            peak = std::max<qint16>(peak, std::abs(qFromLittleEndian<qint16>(pcm->frames.constData() + 2 * i)));
        // A peak above 20000 out of 32767 is loud enough to hear.
        EXPECT_GT(peak, 20000) << path.toStdString();
        // A last sample below 64 in size means the file ends near silence, with no click.
        EXPECT_LT(std::abs(qFromLittleEndian<qint16>(pcm->frames.constData() + pcm->frames.size() - 2)), 64)
            << path.toStdString();
    }
}
