#pragma once
#include <functional>
#include <memory>
#include <string>

#include "line/Line.h"
#include "line/WireTrace.h"

namespace kivo {

// How the trace words what a line reports; the words are chosen above the lines.
struct TraceWords {
    std::function<QString(const LineFailure&)> failure;      // a loss, a failed write
    std::function<QString(const LineFailure&)> openFailure;  // with what to do about it
    std::function<QString(const OpenNote&)> openNote;
};

// Any line with every byte written and read, every open, close and loss, in a wire trace.
// `inner` null: a port number without a device, which fails to open and says so.
class TracedLine final : public Line {
  public:
    TracedLine(int number, std::unique_ptr<Line> inner, WireTrace& trace, TraceWords words);

    Line* inner() const { return inner_.get(); }

    bool open() override;
    void close() override;
    bool isOpen() const override { return inner_ && inner_->isOpen(); }
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override { return isOpen() ? inner_->bytesWaiting() : 0; }
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override;
    QString name() const override { return inner_ ? inner_->name() : QString(); }
    LineFailure failure() const override {
        return inner_ ? inner_->failure() : LineFailure{LineFault::NoDevice};
    }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    void wake() override {
        if (inner_) inner_->wake();
    }

  private:
    std::string portText() const;

    int number_;
    std::unique_ptr<Line> inner_;
    WireTrace& trace_;
    TraceWords words_;
    std::function<void()> lost_;
};

}  // namespace kivo
