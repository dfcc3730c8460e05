// The history tests' own main: Qt SQL loads its drivers through the application object, and
// the binary started with --write-entries is the second and third writer of the concurrency
// test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "ChildProcess.h"
#include "history/History.h"

namespace {

// Waits for a line on standard input (every writer starts at once), then stores `count`
// entries tagged `tag` (none: it only sends what waits in the spool). Exit 0 when every entry
// was stored, or kept in the spool for a server that is away.
int writeEntries(const QString& path, int count, const QString& tag) {
    std::string go;
    std::getline(std::cin, go);
    kivo::history::History history(*kivo::history::parseLocation(path).location,
                                   {"kivo", "test", "writer-" + tag});
    for (int i = 0; i < count; ++i)
        history.add({.port = tag,
                     .unit = QStringLiteral("U%1").arg(i),
                     .command = "status",
                     .outcome = "ok",
                     .result = {{"n", i}}});
    if (!history.retry() && history.pending() != history.spooled()) {
        std::fprintf(stderr, "%s\n", qPrintable(history.takeProblem()));
        return 1;
    }
    return 0;
}

// A PostgreSQL server of the tests' own in a temporary folder on a loopback port, when the
// server's programs are installed and no server is named in KIVO_TEST_POSTGRESQL.
// Started by the first test that needs it (startPostgresForTests), stopped after the last.
class PostgresServer final : public ::testing::Environment {
  public:
    void start() {
        if (tried_ || qEnvironmentVariableIsSet("KIVO_TEST_POSTGRESQL")) return;
        tried_ = true;
        const QStringList versions =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& v : versions)
            if (QFile::exists("/usr/lib/postgresql/" + v + "/bin/initdb"))
                bin_ = "/usr/lib/postgresql/" + v + "/bin/";
        if (bin_.isEmpty() || !folder_.isValid()) {
            std::fprintf(
                stderr,
                "no PostgreSQL server programs: the PostgreSQL history tests are skipped\n");
            return;
        }
        port_ = freePort();
        // The server refuses to run as root: it runs as its own system user then.
        if (::geteuid() == 0 && !run("chown", {"postgres", folder_.path()})) return;
        data_ = folder_.filePath("data");
        if (!runServerProgram(
                "initdb", {"-D", data_, "-U", "kivo", "--auth=trust", "--no-sync", "-E", "UTF8"}) ||
            !startServer()) {
            std::fprintf(stderr, "the PostgreSQL server did not start: its tests are skipped\n");
            data_.clear();
            return;
        }
        qputenv("KIVO_TEST_POSTGRESQL",
                QStringLiteral("postgresql://kivo@127.0.0.1:%1/postgres").arg(port_).toUtf8());
    }
    // Only the tests' own server can be stopped and started again.
    bool stop() const {
        return !data_.isEmpty() &&
               runServerProgram("pg_ctl", {"-D", data_, "-m", "fast", "-w", "stop"});
    }
    bool startAgain() const { return !data_.isEmpty() && startServer(); }
    void TearDown() override {
        if (!data_.isEmpty())
            runServerProgram("pg_ctl", {"-D", data_, "-m", "immediate", "-w", "stop"});
    }

  private:
    bool startServer() const {
        return runServerProgram(
            "pg_ctl", {"-D", data_, "-l", folder_.filePath("log"), "-w", "-o",
                       QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                           .arg(port_)
                           .arg(folder_.path()),
                       "start"});
    }
    static bool run(const QString& program, const QStringList& arguments) {
        kivo::test::ChildProcess p(program, arguments, kivo::test::ChildProcess::Output::Discarded);
        p.closeInput();
        return p.started() && p.waitForExit(60000) && p.exitCode() == 0;
    }
    bool runServerProgram(const QString& name, const QStringList& arguments) const {
        if (::geteuid() != 0) return run(bin_ + name, arguments);
        return run("runuser", QStringList{"-u", "postgres", "--", bin_ + name} + arguments);
    }
    // A port nobody listens on now: the system's choice for a socket bound to port 0.
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    bool tried_ = false;
    int port_ = 0;
    QString bin_;
    QTemporaryDir folder_;
    QString data_;
};

PostgresServer* server = nullptr;

}  // namespace

void startPostgresForTests() {
    if (server) server->start();
}
bool stopPostgresForTests() { return server && server->stop(); }
bool startPostgresAgainForTests() { return server && server->startAgain(); }

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--write-entries") == 0)
        return writeEntries(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                            QString::fromLocal8Bit(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    // Spools and default files land here, never in the user's own data folder; the writers
    // started by the tests inherit it.
    const QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    server = new PostgresServer;
    ::testing::AddGlobalTestEnvironment(server);  // owns it
    return RUN_ALL_TESTS();
}
