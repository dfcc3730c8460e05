#include "SimProcess.h"

namespace kivo::sim {

SimProcess::SimProcess(const QStringList& arguments, QString program) {
    if (program.isEmpty()) program = qEnvironmentVariable("KIVO_SIM");
    if (!process_.start(program, arguments)) {
        error_ = process_.error();
        return;
    }
    QByteArray line;
    if (process_.readLine(line, 5000)) device_ = QString::fromLocal8Bit(line).trimmed();
    if (device_.isEmpty()) error_ = program + " printed no device name";
    // One more line per network server: its address.
    const auto servers =
        arguments.count(QStringLiteral("--tcp")) + arguments.count(QStringLiteral("--rfc2217"));
    for (qsizetype i = 0; i < servers; ++i) {
        if (!process_.readLine(line, 5000)) line.clear();
        const QString address = QString::fromLocal8Bit(line).trimmed();
        (address.startsWith(QStringLiteral("rfc2217://")) ? rfc2217_ : tcp_) = address;
    }
}

SimProcess::~SimProcess() {
    if (process_.started()) {
        process_.write("quit\n");
        if (!process_.waitForExit(2000)) process_.kill();
    }
}

void SimProcess::kill() { process_.kill(); }

void SimProcess::insertNote() { process_.write("note\n"); }

void SimProcess::setSilent(bool silent) { process_.write(silent ? "silent\n" : "answer\n"); }

}  // namespace kivo::sim
