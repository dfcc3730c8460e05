#include "SimProcess.h"

namespace kivo::sim {

SimProcess::SimProcess(const QStringList& arguments, QString program) {
    if (program.isEmpty()) program = qEnvironmentVariable("KIVO_SIM");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
        error_ = "cannot start " + program + ": " + process_.errorString();
        return;
    }
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
    }
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (device_.isEmpty()) error_ = program + " printed no device name";
    // One more line per network server: its address.
    const auto servers =
        arguments.count(QStringLiteral("--tcp")) + arguments.count(QStringLiteral("--rfc2217"));
    for (qsizetype i = 0; i < servers; ++i) {
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        const QString address = QString::fromLocal8Bit(process_.readLine()).trimmed();
        (address.startsWith(QStringLiteral("rfc2217://")) ? rfc2217_ : tcp_) = address;
    }
}

SimProcess::~SimProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.write("quit\n");
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
}

void SimProcess::kill() {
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
