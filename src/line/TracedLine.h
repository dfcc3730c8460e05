#pragma once
#include <memory>
#include <string>

#include "line/Line.h"
#include "line/WireTrace.h"

namespace kivo {

// Any line with every byte written and read, every open, close and loss, in a wire trace.
// `inner` null: a port number without a device, which fails to open and says so.
class TracedLine final : public Line {
  public:
    TracedLine(int number, std::unique_ptr<Line> inner, WireTrace& trace);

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
    QString failure() const override { return inner_ ? inner_->failure() : kNoDeviceText; }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    void wake() override {
        if (inner_) inner_->wake();
    }

  private:
    std::string portText() const;

    int number_;
    std::unique_ptr<Line> inner_;
    WireTrace& trace_;
    std::function<void()> lost_;
};

}  // namespace kivo
