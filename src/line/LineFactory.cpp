/*
 * Turns a port name into a line by its prefix: TcpLine's scheme, Rfc2217Line's scheme, "usb:", or
 * otherwise a QtSerialLine. UsbLine looks its serial number up in the adapter list at each open of
 * a closed line. It then wraps a QtSerialLine for the device it finds, keeping that line while the
 * device stays the same. It stores the receive and lost notifications, so that a line made later
 * gets them too. Until a device is found, every call does nothing and failure() reports why.
 */
#include "line/LineFactory.h"

#include "line/QtSerialLine.h"
#include "line/Rfc2217Line.h"
#include "line/TcpLine.h"

namespace kivo {

namespace {
const QString kUsbScheme = QStringLiteral("usb:");

// A "usb:SERIAL" port: the adapter with that serial number, found again at each open of the
// closed line. Until one is found the line cannot be opened and says why.
class UsbLine final : public Line {
  public:
    UsbLine(QString name, const Clock& clock, const LineSettings& settings, AdapterSource adapters)
        : name_(std::move(name)),
          clock_(clock),
          settings_(settings),
          adapters_(std::move(adapters)) {}

    bool open() override {
        // An open line is not resolved again: adapters are looked up only while the line is
        // closed.
        if (isOpen()) return true;
        const Resolved found = resolveUsb(name_, adapters_());
        // Either no device or several were found. The old device's line is dropped, so failure()
        // and name() then report this search instead of the old device.
        if (found.device.isEmpty()) {
            failure_ = found.failure;
            line_.reset();
            return false;
        }
        failure_ = {};
        // A line for the same device is reused. A different device gets a new QtSerialLine, which
        // must be handed the stored notifications.
        if (!line_ || line_->name() != found.device) {
            line_ = std::make_unique<QtSerialLine>(found.device, clock_, settings_);
            if (receive_) line_->setReceiveNotification(receive_);
            if (lost_) line_->setLostNotification(lost_);
        }
        return line_->open();
    }
    void close() override {
        if (line_) line_->close();
    }
    bool isOpen() const override { return line_ && line_->isOpen(); }
    bool write(const Bytes& bytes) override { return line_ && line_->write(bytes); }
    int bytesWaiting() override { return line_ ? line_->bytesWaiting() : 0; }
    Bytes readAll() override { return line_ ? line_->readAll() : Bytes{}; }
    void discardInput() override {
        if (line_) line_->discardInput();
    }
    bool waitForInput(double deadline) override { return line_ && line_->waitForInput(deadline); }
    void setReceiveNotification(std::function<void()> notify) override {
        receive_ = std::move(notify);
        if (line_) line_->setReceiveNotification(receive_);
    }
    void setLostNotification(std::function<void()> notify) override {
        lost_ = std::move(notify);
        if (line_) line_->setLostNotification(lost_);
    }
    // The device found, once there is one.
    QString name() const override { return line_ ? line_->name() : name_; }
    LineFailure failure() const override { return line_ ? line_->failure() : failure_; }
    OpenNote takeOpenNote() override { return line_ ? line_->takeOpenNote() : OpenNote{}; }
    void wake() override {
        if (line_) line_->wake();
    }

  private:
    QString name_;
    const Clock& clock_;
    LineSettings settings_;
    AdapterSource adapters_;
    std::unique_ptr<Line> line_;  // the adapter's device, once found
    LineFailure failure_;         // why none was found at the last open
    std::function<void()> receive_;
    std::function<void()> lost_;
};
}  // namespace

QList<AdapterInfo> systemAdapters() {
    QList<AdapterInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back({info.systemLocation(), info.serialNumber()});
    return out;
}

Resolved resolveUsb(const QString& name, const QList<AdapterInfo>& adapters) {
    // This is the text after "usb:", so "usb:A1" gives "A1". An empty serial never matches, which
    // makes a bare "usb:" report NoUsbAdapter.
    const QString serial = name.mid(kUsbScheme.size());
    QStringList found;
    for (const AdapterInfo& a : adapters)
        if (!serial.isEmpty() && a.serialNumber == serial) found << a.device;
    if (found.isEmpty()) return {{}, {.kind = LineFault::NoUsbAdapter, .subject = serial}};
    // Two adapters with the same serial number are not chosen between. Both devices are listed in
    // the failure instead.
    if (found.size() > 1)
        return {{}, {.kind = LineFault::SeveralUsbAdapters, .subject = serial, .devices = found}};
    return {found.front(), {}};
}

std::unique_ptr<Line> makeLine(const QString& name, const Clock& clock,
                               const LineSettings& settings, const AdapterSource& adapters) {
    if (name.startsWith(TcpLine::kScheme)) return std::make_unique<TcpLine>(name, clock, settings);
    if (name.startsWith(Rfc2217Line::kScheme))
        return std::make_unique<Rfc2217Line>(name, clock, settings);
    if (name.startsWith(kUsbScheme))
        return std::make_unique<UsbLine>(name, clock, settings, adapters);
    // Any name without a known prefix is taken as a device name.
    return std::make_unique<QtSerialLine>(name, clock, settings);
}

}  // namespace kivo
