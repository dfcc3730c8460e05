#include "SimProcess.h"

namespace kivo::sim {

SimProcess::SimProcess(const QStringList& arguments, QString program) {
    if (program.isEmpty()) program = qEnvironmentVariable("KIVO_SIM");
    // Its stdin is a pipe from us: the simulator ends when we do, however we end.
    if (!process_.start(program, arguments)) {
        error_ = "cannot start " + program + ": " + process_.error();
        return;
    }
    try {
        readAddresses(program, arguments);
    } catch (...) {
        kill();
        throw;
    }
    // A simulator that did not say where it serves is of no use and is not left running.
    if (!error_.isEmpty()) {
        device_.clear();
        kill();
    }
}

void SimProcess::readAddresses(const QString& program, const QStringList& arguments) {
    QByteArray line;
    if (process_.readLine(line, 5000)) device_ = QString::fromLocal8Bit(line).trimmed();
    if (device_.isEmpty()) {
        error_ = program + " printed no device name";
        return;
    }
    // One more line per network server: its address.
    const auto servers =
        arguments.count(QStringLiteral("--tcp")) + arguments.count(QStringLiteral("--rfc2217"));
    for (qsizetype i = 0; i < servers; ++i) {
        if (!process_.readLine(line, 5000)) line.clear();
        const QString address = QString::fromLocal8Bit(line).trimmed();
        if (address.isEmpty()) {
            error_ = program + " printed no address for its network server";
            return;
        }
        (address.startsWith(QStringLiteral("rfc2217://")) ? rfc2217_ : tcp_) = address;
    }
}

SimProcess::~SimProcess() {
    if (!process_.started()) return;
    // Asked to quit, and its stdin closed (which ends it too); killed if it still runs.
    process_.write("quit\n");
    process_.closeInput();
    if (!process_.waitForExit(2000)) kill();
}

void SimProcess::kill() { process_.kill(); }

void SimProcess::insertNote(double after) {
    process_.write(QByteArray("note ") + QByteArray::number(after) + '\n');
}

void SimProcess::send(double after, const Bytes& bytes) {
    process_.write(QByteArray("send ") + QByteArray::number(after) + ' ' +
                   QByteArray::fromStdString(toHex(bytes)) + '\n');
}

void SimProcess::setSilent(bool silent) { process_.write(silent ? "silent\n" : "answer\n"); }

}  // namespace kivo::sim
