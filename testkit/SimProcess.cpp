#include "SimProcess.h"

namespace kivo::sim {

SimProcess::SimProcess(const QStringList& arguments, QString program) {
    if (program.isEmpty()) program = qEnvironmentVariable("KIVO_SIM");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its stdin is a pipe from us: the simulator ends when we do, however we end.
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
        error_ = "cannot start " + program + ": " + process_.errorString();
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
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
    }
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (device_.isEmpty()) {
        error_ = program + " printed no device name";
        return;
    }
    // One more line per network server: its address.
    const auto servers =
        arguments.count(QStringLiteral("--tcp")) + arguments.count(QStringLiteral("--rfc2217"));
    for (qsizetype i = 0; i < servers; ++i) {
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        const QString address = QString::fromLocal8Bit(process_.readLine()).trimmed();
        if (address.isEmpty()) {
            error_ = program + " printed no address for its network server";
            return;
        }
        (address.startsWith(QStringLiteral("rfc2217://")) ? rfc2217_ : tcp_) = address;
    }
}

SimProcess::~SimProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    // Asked to quit, and its stdin closed (which ends it too); killed if it still runs.
    process_.write("quit\n");
    process_.closeWriteChannel();
    if (!process_.waitForFinished(2000)) kill();
}

void SimProcess::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(2000);
}

void SimProcess::insertNote(double after) {
    process_.write(QByteArray("note ") + QByteArray::number(after) + '\n');
    process_.waitForBytesWritten(1000);
}

void SimProcess::send(double after, const Bytes& bytes) {
    process_.write(QByteArray("send ") + QByteArray::number(after) + ' ' +
                   QByteArray::fromStdString(toHex(bytes)) + '\n');
    process_.waitForBytesWritten(1000);
}

void SimProcess::setSilent(bool silent) {
    process_.write(silent ? "silent\n" : "answer\n");
    process_.waitForBytesWritten(1000);
}

}  // namespace kivo::sim
