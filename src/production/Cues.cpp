#include "production/Cues.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>

// The sounds live in a static library whose resource registration nobody references by itself
// (the macro must stand outside any namespace).
static void registerSoundsOnce() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(sounds);
        return true;
    }();
    (void)registered;
}

namespace kivo::production {

namespace {
constexpr const char* kSoundFiles[] = {"qrc:/sounds/scan.wav", "qrc:/sounds/pass.wav",
                                       "qrc:/sounds/fail.wav"};
constexpr int kSecondRingAfterMs = 250;
}  // namespace

Cues::Cues(QObject* parent) : QObject(parent) {}

Cues::~Cues() = default;

void Cues::play(Cue cue) {
    if (!enabled_) return;
    if (listener_) {
        listener_(cue);
        return;
    }
    const auto index = static_cast<std::size_t>(cue);
    if (!prepared_) {
        // Looked for once, when the first sound is wanted: a window without sounds never opens
        // the audio system.
        prepared_ = true;
        registerSoundsOnce();
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (!output.isNull())
            for (std::size_t i = 0; i < sounds_.size(); ++i) {
                sounds_[i] = new QSoundEffect(output, this);
                sounds_[i]->setSource(QUrl(QString::fromLatin1(kSoundFiles[i])));
                sounds_[i]->setVolume(0.8f);
            }
    }
    if (QSoundEffect* sound = sounds_[index]) {
        // Played as soon as it is loaded when it is not yet.
        sound->play();
        return;
    }
    QApplication::beep();
    if (cue == Cue::Fail)
        QTimer::singleShot(kSecondRingAfterMs, this, [] { QApplication::beep(); });
}

}  // namespace kivo::production
