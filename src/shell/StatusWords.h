#pragma once
#include <QString>
#include <optional>

#include "line/Line.h"
#include "protocol/Search.h"
#include "protocol/Session.h"
#include "station/Station.h"

namespace kivo {

// The status line's words for the search, the connection check, the code store, the
// acknowledged send and a lost line (the configuration send's come from its own words).
inline const QString kConnectedText = QStringLiteral("Connected to Kivo");
inline const QString kSendingCodeText = QStringLiteral(" Sending Code...");
inline const QString kCodeStoredText = QStringLiteral("Code Stored");
inline const QString kCodeErrorText = QStringLiteral("Error");
inline const QString kFoundText = QStringLiteral("Acceptor Found on Comm Port");
inline const QString kNotDetectedText = QStringLiteral("Acceptor Not Detected");
inline const QString kNotVerifiedText = QStringLiteral("Connection Not Verified");
inline const QString kVerifiedText = QStringLiteral("Connection Verified");

// "Port 1 (/dev/ttyUSB0)" or "Port 3" when the number has no device.
QString portLabel(int number, const QString& device);
// The status line at the end of a search.
QString searchEndText(const SearchOutcome& outcome);
// One line per port tried, with its reason: what a person reads when nothing was found.
QString searchDetail(const SearchOutcome& outcome);
// "Port 1 (/dev/ttyUSB0) lost: reason — Reconnect searches again".
QString lineLostText(const LineLoss& loss);

// The status line when an exchange starts, reaches its notice time or ends; nothing: it stays.
std::optional<QString> startedText(Exchange kind);
std::optional<QString> noticeText(Exchange kind);
std::optional<QString> endedText(Exchange kind, const ExchangeOutcome& outcome);

// Where the window shows what the exchanges tell; the window implements it, tests record it.
class StatusLine {
  public:
    virtual ~StatusLine() = default;
    virtual void setStatus(const QString& text) = 0;  // txtStatus
    // Why the status line says what it says; `failed` when it explains a failure.
    virtual void setStatusDetail(const QString& detail, bool failed) = 0;
    virtual void resetCommandLine() = 0;            // txBar emptied, with the focus
    virtual void setSearchProgress(int value) = 0;  // ProgressBar2, range 0 to 7
    virtual void showSearchProgress(bool visible) = 0;
    virtual void setBusyPointer(bool busy) = 0;
    virtual void beep() = 0;
};

// Words the exchanges' events onto a status line.
class StatusWording final : public ExchangeEvents {
  public:
    explicit StatusWording(StatusLine& line) : line_(line) {}
    void exchangeStarted(Exchange kind) override;
    void noticeDue(Exchange kind) override;
    void exchangeEnded(Exchange kind, const ExchangeOutcome& outcome) override;
    void codeUnsendable() override;
    void searchProgress(int port) override { line_.setSearchProgress(port); }
    void searchEnded(const SearchOutcome& outcome) override;
    void busy(bool on) override { line_.setBusyPointer(on); }
    void beep() override { line_.beep(); }
    void commandLineDone() override { line_.resetCommandLine(); }

  private:
    StatusLine& line_;
};

}  // namespace kivo
