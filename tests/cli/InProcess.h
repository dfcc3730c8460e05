#pragma once
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <map>
#include <memory>

#include "AcceptorModel.h"
#include "SimLine.h"
#include "cli/Cli.h"
#include "cli/Io.h"
#include "station/StationHost.h"

namespace kivo::test {

// The command line in process: its output in buffers, each port a simulated acceptor on its own
// virtual clock (the model here says how it behaves). Counts what was opened and written, to tell
// that a refusal sent nothing.
struct InProcessCli {
    InProcessCli() {
        io.out = &out;
        io.err = &err;
        io.setUp = [this](const QString&, StationSetup& setup) {
            ++opened;
            setup.clock = StationSetup::ClockKind::Virtual;
            setup.simulatedPort = 1;
            setup.devices.clear();
        };
        io.built = [this](const QString& device, StationHost& host) {
            host.model().faults = acceptor(device).faults;
            host.model().status = acceptor(device).status;
            host.simLine(1)->onWrite = [this](const Bytes&) { ++writes; };
        };
    }
    // How the acceptor on a port name behaves (its faults and status); set before the run.
    sim::AcceptorModel& acceptor(const QString& device) {
        auto& m = acceptors[device];
        if (!m) m = std::make_unique<sim::AcceptorModel>();
        return *m;
    }
    int run(const QStringList& words) {
        out.text.clear();
        err.text.clear();
        return cli::run(words, io);
    }
    // Standard output as JSON objects, one a line.
    QList<QJsonObject> json() const {
        QList<QJsonObject> out_;
        for (const QString& line : out.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out_ << QJsonDocument::fromJson(line.toUtf8()).object();
        return out_;
    }

    cli::BufferSink out, err;
    cli::Io io;
    std::map<QString, std::unique_ptr<sim::AcceptorModel>> acceptors;
    std::atomic<int> opened{0}, writes{0};
};

}  // namespace kivo::test
