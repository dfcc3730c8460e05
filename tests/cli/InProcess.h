#pragma once
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
            const sim::AcceptorModel& a = acceptor(device);
            host.model().faults = a.faults;
            host.model().status = a.status;
            host.model().config = a.config;
            host.simLine(1)->onWrite = [this](const Bytes&) { ++writes; };
        };
        // What the acceptor kept stays for the next run on that port name.
        io.finished = [this](const QString& device, StationHost& host) {
            sim::AcceptorModel& a = acceptor(device);
            a.config = host.model().config;
            a.codes.insert(a.codes.end(), host.model().codes.begin(), host.model().codes.end());
            a.packetsReceived += host.model().packetsReceived;
        };
    }
    // How the acceptor on a port name behaves (its faults, status and configuration); set before
    // the run. After it: the configuration it keeps, the codes stored and packets received.
    sim::AcceptorModel& acceptor(const QString& device) {
        std::lock_guard<std::mutex> lock(mutex);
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
    std::mutex mutex;
};

// A command line refused as a usage error, and what the refusal says.
struct UsageRefusal {
    QStringList words;
    const char* says;
};
// Each refused with exit 2, its message saying so, and no port opened.
inline void expectRefusedBeforeAnyPort(InProcessCli& cli, const std::vector<UsageRefusal>& rows) {
    for (const UsageRefusal& row : rows) {
        EXPECT_EQ(cli.run(row.words), 2) << row.words.join(' ').toStdString();
        EXPECT_TRUE(cli.err.text.contains(QLatin1String(row.says)))
            << row.words.join(' ').toStdString() << ": " << cli.err.text.toStdString();
    }
    EXPECT_EQ(cli.opened, 0);
}

}  // namespace kivo::test
