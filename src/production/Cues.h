#pragma once
#include <QObject>
#include <array>
#include <functional>

class QSoundEffect;

namespace kivo::production {

// The production window's sounds, for an operator who looks at the unit rather than the screen:
// a short tick for a scan taken, two rising tones for a PASS, two low buzzes for a FAIL. Played
// through the default audio output; where there is none, the system bell rings instead (once for
// a scan or a PASS, twice for a FAIL).
class Cues final : public QObject {
    Q_OBJECT
  public:
    enum class Cue { ScanTaken, Pass, Fail };

    explicit Cues(QObject* parent = nullptr);
    ~Cues() override;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void play(Cue cue);
    // What would be played goes here instead of the speaker (tests).
    void setListener(std::function<void(Cue)> listener) { listener_ = std::move(listener); }

  private:
    bool enabled_ = true;
    bool prepared_ = false;  // the audio output looked for, the sounds loaded when there is one
    std::array<QSoundEffect*, 3> sounds_{};
    std::function<void(Cue)> listener_;
};

}  // namespace kivo::production
