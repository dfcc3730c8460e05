#pragma once
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <utility>

#include "line/EventWait.h"
#include "line/Line.h"
#include "line/LineSettings.h"

namespace kivo {

// What every line over a QIODevice shares: the receive notification, write and flush, reading,
// waiting until input or a deadline, and the loss of the line. A subclass opens, closes and
// names its failures.
class IoDeviceLine : public QObject, public Line {
    Q_OBJECT
  public:
    // Enough for any reply and a whole note; a chattering line cannot grow memory beyond it.
    static constexpr qint64 kReadBufferSize = 64 * 1024;

    ~IoDeviceLine() override;

    bool isOpen() const override { return open_; }
    void close() override;
    bool write(const Bytes& bytes) override;
    int bytesWaiting() override;
    Bytes readAll() override;
    void discardInput() override;
    bool waitForInput(double deadline) override;
    void setReceiveNotification(std::function<void()> notify) override {
        notify_ = std::move(notify);
    }
    QString name() const override { return name_; }
    LineFailure failure() const override { return failure_; }
    void setLostNotification(std::function<void()> notify) override { lost_ = std::move(notify); }
    OpenNote takeOpenNote() override { return std::exchange(openNote_, OpenNote()); }
    void wake() override { waiter_.wake(); }
    // The longest a close waits for bytes still to go out (a packet takes 70 ms on the line).
    static constexpr int kDrainWait = 500;  // ms

  protected:
    IoDeviceLine(QString name, const Clock& clock, const LineSettings& settings, QObject* parent);
    // The subclass's device, once it is constructed; read, written and watched from here on.
    void attach(QIODevice& device);

    // The device is open and usable: the line is open from now on.
    void opened(OpenNote note = {});
    // The open failed: the reason is kept and the device closed.
    bool openFailed(LineFailure reason);
    // The line went away: the reason (what the system said, or that the device hung up) is kept,
    // a running wait returns, and the device is closed and the loss told from a fresh event.
    void lose(const QString& systemText);
    void lose(LineFailure failure);
    // What a failure means: the serial line asks the device whether it hung up.
    virtual LineFailure lossReason(const QString& systemText) const {
        return systemFailure(systemText);
    }
    virtual void closeDevice() = 0;
    virtual void flushDevice() {}
    virtual void discardDeviceInput() {}
    // Received bytes as the acceptor sent them (a telnet line takes its commands out).
    virtual Bytes decode(const QByteArray& raw) { return Bytes(raw.begin(), raw.end()); }
    // Bytes as the line carries them (a telnet line doubles 0xFF).
    virtual QByteArray encode(const Bytes& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    }
    // Moves what the device received into the waiting input, within the read buffer's size.
    void pull();

    const Clock& clock_;
    const LineSettings settings_;
    EventWaiter waiter_;
    LineFailure failure_;

  private:
    QString name_;
    QIODevice* device_ = nullptr;
    Bytes input_;
    std::function<void()> notify_;
    std::function<void()> lost_;
    OpenNote openNote_;
    bool open_ = false;
    unsigned opening_ = 0;  // counts opens, so a loss told late does not close a newer opening
};

}  // namespace kivo
