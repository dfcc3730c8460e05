#pragma once
#include <QString>
#include <optional>

#include "flash/FirmwareFile.h"
#include "flash/FlashUpload.h"

namespace kivo {

// The flash panel's words in txProg; a packet number is written with one blank before it.
inline const QString kProgErrorText = QStringLiteral("PROGRAMMING ERROR");
inline const QString kProgPacketOkText = QStringLiteral(" packet ok");
inline const QString kProgResendText = QStringLiteral("Resend ");
inline const QString kProgNoResponseText = QStringLiteral("NO RESPONSE ");
inline const QString kProgErrorOnText = QStringLiteral("ERROR on ");
inline const QString kProgFailedSuffix = QStringLiteral(", Failed");
inline const QString kProgVerifiedOkText = QStringLiteral("PROGRAM VERIFIED OK");
inline const QString kProgFailedText = QStringLiteral("PROGRAM FAILED");

// Why a file cannot be programmed: "Cannot open NAME: reason" or "NAME is too short: ...".
QString cannotOpenText(const QString& fileName, const QString& reason);
QString tooShortText(const QString& fileName, qint64 size);
QString refusalText(const FileRefusal& refusal);

QString packetOkText(int packet);  // " 17 packet ok"
QString resendText(int packet);    // "Resend  17"
// The time a verified run took ("Programmed in 12.3 s"); empty for any other end.
QString programmedText(const FlashOutcome& outcome);
// txProg at the end of a run; nothing: it stays as it was.
std::optional<QString> runEndText(const FlashOutcome& outcome);

// Where a programming run shows its progress: txProg and ProgProg. The panel implements it.
class ProgramView {
  public:
    virtual ~ProgramView() = default;
    virtual void showProgramText(const QString& text) = 0;
    virtual void showProgramProgress(int value) = 0;
    virtual bool stopRequested() { return false; }
    virtual void packetSent() {}
};

// Words what a programming run tells onto a program view.
class FlashWording final : public ProgramEvents {
  public:
    explicit FlashWording(ProgramView& view) : view_(view) {}
    void runStarted() override;
    void packetResent(int packet) override;
    void packetDone(int packet) override;
    void runEnded(const FlashOutcome& outcome) override;
    bool stopRequested() override { return view_.stopRequested(); }
    void packetSent() override { view_.packetSent(); }

  private:
    ProgramView& view_;
};

// A programming run shown on `view`.
inline FlashOutcome programmingRun(Session& session, ProgramView& view) {
    FlashWording wording(view);
    return programmingRun(session, static_cast<ProgramEvents&>(wording));
}
inline FlashOutcome programmingRun(Session& session, ProgramView& view,
                                   const FirmwareImage& image) {
    FlashWording wording(view);
    return programmingRun(session, static_cast<ProgramEvents&>(wording), image);
}

}  // namespace kivo
