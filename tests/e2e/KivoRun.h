#pragma once
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kivo::test {

// What one run of the built `kivo` (KIVO_CLI) came to.
struct CliRun {
    int exit = -1;             // -1: it did not end within the time given
    QList<QJsonObject> lines;  // standard output as JSON Lines
    QString err;
};

inline CliRun runKivo(const QStringList& arguments, int timeoutMs = 120000) {
    QProcess p;
    p.start(qEnvironmentVariable("KIVO_CLI"), arguments);
    CliRun r;
    if (!p.waitForFinished(timeoutMs)) return r;
    r.exit = p.exitCode();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) r.lines << QJsonDocument::fromJson(line).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

}  // namespace kivo::test
