#include "line/LineFactory.h"

#include "line/QtSerialLine.h"
#include "line/Rfc2217Line.h"
#include "line/TcpLine.h"

namespace kivo {

namespace {
const QString kUsbScheme = QStringLiteral("usb:");

// A port whose name could not be resolved: it exists, but cannot be opened, and says why.
class UnresolvedLine final : public Line {
  public:
    UnresolvedLine(QString name, LineFailure failure)
        : name_(std::move(name)), failure_(std::move(failure)) {}
    bool open() override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool write(const Bytes&) override { return false; }
    int bytesWaiting() override { return 0; }
    Bytes readAll() override { return {}; }
    void discardInput() override {}
    bool waitForInput(double) override { return false; }
    void setReceiveNotification(std::function<void()>) override {}
    QString name() const override { return name_; }
    LineFailure failure() const override { return failure_; }

  private:
    QString name_;
    LineFailure failure_;
};
}  // namespace

QList<AdapterInfo> systemAdapters() {
    QList<AdapterInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back({info.systemLocation(), info.serialNumber()});
    return out;
}

Resolved resolveUsb(const QString& name, const QList<AdapterInfo>& adapters) {
    const QString serial = name.mid(kUsbScheme.size());
    QStringList found;
    for (const AdapterInfo& a : adapters)
        if (!serial.isEmpty() && a.serialNumber == serial) found << a.device;
    if (found.isEmpty()) return {{}, {.kind = LineFault::NoUsbAdapter, .subject = serial}};
    if (found.size() > 1)
        return {{}, {.kind = LineFault::SeveralUsbAdapters, .subject = serial, .devices = found}};
    return {found.front(), {}};
}

std::unique_ptr<Line> makeLine(const QString& name, const Clock& clock,
                               const LineSettings& settings, const QList<AdapterInfo>& adapters) {
    if (name.startsWith(TcpLine::kScheme)) return std::make_unique<TcpLine>(name, clock, settings);
    if (name.startsWith(Rfc2217Line::kScheme))
        return std::make_unique<Rfc2217Line>(name, clock, settings);
    if (name.startsWith(kUsbScheme)) {
        const Resolved r = resolveUsb(name, adapters);
        if (r.device.isEmpty()) return std::make_unique<UnresolvedLine>(name, r.failure);
        return std::make_unique<QtSerialLine>(r.device, clock, settings);
    }
    return std::make_unique<QtSerialLine>(name, clock, settings);
}

}  // namespace kivo
