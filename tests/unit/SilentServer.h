#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::test {

// A listening socket on a free loopback port.
inline int listenOnLoopback(int* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads the
    // chosen port back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // *port is written only when bind, listen and getsockname all succeed; otherwise it keeps the
    // caller's value. The backlog of 64 is how many connections the system completes with nobody
    // accepting.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 64) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        *port = ntohs(a.sin_port);
    return s;
}

// A "server" that takes TCP connections and never answers: the system completes each
// connection on the listening socket, and nobody ever reads or writes. A history pointed at it
// waits until its own bounds end the wait.
class SilentServer {
  public:
    // Nothing ever calls accept, so each client connects through the backlog and then waits on a
    // reply that never comes.
    SilentServer() { socket_ = listenOnLoopback(&port_); }
    ~SilentServer() { ::close(socket_); }
    // Copying is deleted because the object owns the descriptor its destructor closes.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // The history address of a database on it.
    QString address() const {
        return QStringLiteral("postgresql://kivo@127.0.0.1:%1/kivo").arg(port_);
    }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A PostgreSQL server as a pooler or a server in trouble may behave: it speaks enough of the
// protocol (version 3, simple and extended queries) to take a login (trust, or a clear-text
// password it keeps) and to answer the history's statements, and stops answering where it is
// told to: after the login's ReadyForQuery, at the first SET, or in the middle of a read (after
// two rows of entries). It can send a notice after the login and with every answer. Runs on a
// thread of its own until it goes.
class StandInServer {
  public:
    // AfterLogin stops after the login reply, AtFirstSet at the first statement starting with SET,
    // MidRead after the data rows of a statement reading FROM ENTRIES, and Never keeps answering.
    enum class Stall { AfterLogin, AtFirstSet, MidRead, Never };
    struct Behaviour {
        Stall stall = Stall::Never;
        // When set, the start-up message gets a password request, and the login completes only
        // when the password message comes.
        bool askPassword = false;
        QByteArray notice;  // the notice's message; none when empty
    };

    // The listener and the stop pipe exist before the thread starts, since serve polls both from
    // its first pass.
    explicit StandInServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        listen_ = listenOnLoopback(&port_);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            stopRead_ = fds[0];
            stopWrite_ = fds[1];
        }
        thread_ = std::thread([this] { serve(); });
    }
    // One byte on the pipe makes serve return; clients_ is closed only after the join because the
    // server thread owns it.
    ~StandInServer() {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(stopWrite_, &byte, 1);
        thread_.join();
        for (auto& [fd, c] : clients_) ::close(fd);
        ::close(listen_);
        ::close(stopRead_);
        ::close(stopWrite_);
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return port_; }
    QString address() const {
        return QStringLiteral("postgresql://kivo@127.0.0.1:%1/kivo").arg(port_);
    }
    // Logins it took, and the statements it was sent (stalled at or answered).
    int logins() const { return logins_; }
    int statements() const { return statements_; }
    // Locked because the server thread writes password_ when a password message arrives.
    QByteArray password() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return password_;
    }

  private:
    // in holds bytes read but not yet forming a whole message; query is the statement of the last
    // Parse, used by the Describe and Execute that follow.
    struct Client {
        QByteArray in;
        bool started = false;  // past the start-up message
        bool loggedIn = false;
        // Once set, further input is read and dropped and nothing more is sent on this connection.
        bool stalled = false;
        QByteArray query;  // the one being run (extended protocol)
    };

    // Type byte, then a big-endian length counting itself and the body but not the type. Example:
    // 'Z' with body "I" gives 'Z', 00 00 00 05, 'I'.
    static QByteArray message(char type, const QByteArray& body) {
        QByteArray m(1, type);
        m += int32(static_cast<qint32>(body.size() + 4));
        return m + body;
    }
    static QByteArray int32(qint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    }
    static QByteArray int16(qint16 v) {
        QByteArray b(2, '\0');
        qToBigEndian(v, b.data());
        return b;
    }
    static QByteArray text(const QByteArray& s) { return s + '\0'; }

    void serve() {
        for (;;) {
            // Rebuilt each pass because clients come and go: index 0 is the stop pipe, index 1 the
            // listener, clients start at index 2.
            std::vector<pollfd> fds{{stopRead_, POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& [fd, c] : clients_) fds.push_back({fd, POLLIN, 0});
            // A failed poll, such as one cut short by a signal, just retries.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents) {
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // A client accepted here joins the poll set on the next pass.
                if (c >= 0) clients_[c] = Client{};
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                Client& c = clients_[fds[i].fd];
                // End of stream or a read error closes and forgets the client.
                if (n <= 0) {
                    ::close(fds[i].fd);
                    clients_.erase(fds[i].fd);
                    continue;
                }
                // A stalled client is still drained, so its connection stays open and its bytes
                // consumed, yet nothing is answered.
                if (c.stalled) continue;  // read and never answered
                c.in.append(buffer, static_cast<int>(n));
                // take returns false on Terminate, and the client is then closed.
                if (!take(fds[i].fd, c)) {
                    ::close(fds[i].fd);
                    clients_.erase(fds[i].fd);
                }
            }
        }
    }

    // Loops over partial writes; on an error or a zero-byte write it returns, and the rest is not
    // sent.
    void send(int fd, const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + sent, bytes.size() - sent);
            if (n <= 0) return;
            sent += n;
        }
    }

    // A NoticeResponse of severity, code and message fields, each NUL-ended, with one more NUL
    // closing the list; empty when no notice is set, so appending it adds nothing.
    QByteArray notice() const {
        if (behaviour_.notice.isEmpty()) return {};
        return message('N', "SWARNING" + QByteArray(1, '\0') + "VWARNING" + QByteArray(1, '\0') +
                                "C01000" + QByteArray(1, '\0') + 'M' + text(behaviour_.notice) +
                                QByteArray(1, '\0'));
    }

    // In protocol order: authentication OK ('R' with 0), parameter statuses, backend key data, the
    // optional notice, then ReadyForQuery with idle status I. Each call counts one login.
    QByteArray loggedIn() {
        ++logins_;
        QByteArray out = message('R', int32(0));
        for (const auto& [name, value] :
             {std::pair<const char*, const char*>{"server_version", "15.0"},
              {"client_encoding", "UTF8"},
              {"standard_conforming_strings", "on"},
              {"integer_datetimes", "on"},
              {"DateStyle", "ISO, MDY"}})
            out += message('S', text(name) + text(value));
        out += message('K', int32(4242) + int32(1234));
        out += notice();
        out += message('Z', "I");
        return out;
    }

    // The answer's columns and rows for a statement (none: a command).
    static void answer(const QByteArray& sql, QList<QByteArray>& columns,
                       QList<QList<QByteArray>>& rows) {
        // Matching ignores case and outer blanks.
        const QByteArray s = sql.trimmed().toUpper();
        // The entries read gets 15 columns and two rows built from n: row 1 has id 1, time
        // 2026-12-01T08:00:01.000Z and key-1.
        if (s.contains("FROM ENTRIES") && s.startsWith("SELECT ID")) {
            columns = {"id",      "time_utc",    "host",    "version",        "program",
                       "port",    "unit",        "command", "procedure_name", "digest",
                       "outcome", "exit_status", "reason",  "result",         "entry_key"};
            for (int n = 1; n <= 2; ++n)
                rows << QList<QByteArray>{QByteArray::number(n),
                                          "2026-12-01T08:00:0" + QByteArray::number(n) + ".000Z",
                                          "bench",
                                          "1.06",
                                          "kivo",
                                          "sim",
                                          "U1",
                                          "status",
                                          "",
                                          "",
                                          "ok",
                                          "0",
                                          "",
                                          "{}",
                                          "key-" + QByteArray::number(n)};
            return;
        }
        // Any other statement not starting with SELECT is a command: no columns, no rows.
        if (!s.startsWith("SELECT")) return;
        // Other SELECTs get one column; a SELECT FROM ENTRIES not starting with SELECT ID gets
        // that column and zero rows.
        columns = {"value"};
        if (s.startsWith("SELECT VERSION()"))
            rows << QList<QByteArray>{"PostgreSQL 15.0 (stand-in)"};
        else if (s.contains("MAX(VERSION)"))
            rows << QList<QByteArray>{"1"};
        else if (!s.contains("FROM ENTRIES"))
            rows << QList<QByteArray>{"1"};
    }

    static QByteArray rowDescription(const QList<QByteArray>& columns) {
        // Each field is the name, table id 0, column number 0, a fixed type id, size -1, modifier
        // -1 and format 0 (text).
        QByteArray body = int16(static_cast<qint16>(columns.size()));
        for (const QByteArray& c : columns)
            body += text(c) + int32(0) + int16(0) + int32(25) + int16(-1) + int32(-1) + int16(0);
        return message('T', body);
    }

    // Its rows and its end, or (stalling mid-read) the first rows only; false: stalled.
    bool result(Client& c, const QByteArray& sql, QByteArray& out, bool describe) {
        QList<QByteArray> columns;
        QList<QList<QByteArray>> rows;
        answer(sql, columns, rows);
        // Simple queries describe inline; the extended path describes on Describe and passes
        // false.
        if (describe) out += columns.isEmpty() ? message('n', {}) : rowDescription(columns);
        for (const auto& row : rows) {
            QByteArray body = int16(static_cast<qint16>(row.size()));
            // Each value goes out as its length and bytes, never as NULL, so empty strings stay
            // empty.
            for (const QByteArray& v : row) body += int32(static_cast<qint32>(v.size())) + v;
            out += message('D', body);
        }
        // The stall comes after the data rows are queued, so the client gets the rows but never
        // CommandComplete or ReadyForQuery.
        if (behaviour_.stall == Stall::MidRead && sql.toUpper().contains("FROM ENTRIES")) {
            c.stalled = true;
            return false;
        }
        out += notice();
        // The command tag: INSERT 0 1 for inserts, SELECT with the row count for reads (SELECT 2
        // for the entries), otherwise the first word in upper case, such as SET.
        const QByteArray word = sql.trimmed().split(' ').value(0).toUpper();
        out += message('C', text(word == "INSERT"   ? QByteArray("INSERT 0 1")
                                 : word == "SELECT" ? "SELECT " + QByteArray::number(rows.size())
                                                    : word));
        return true;
    }

    // Whether the statement is where the server stops answering.
    bool stallsAt(Client& c, const QByteArray& sql) {
        // Counts every statement from Query and Parse, the one it stalls at included.
        ++statements_;
        if (behaviour_.stall == Stall::AtFirstSet && sql.trimmed().toUpper().startsWith("SET"))
            c.stalled = true;
        return c.stalled;
    }

    // Handles the whole messages that came; false: the connection ends.
    bool take(int fd, Client& c) {
        QByteArray out;
        for (;;) {
            if (c.stalled) break;
            // The start-up message has no type byte: a length that counts itself, then a code, so
            // 8 bytes are the least needed to read both.
            if (!c.started) {
                if (c.in.size() < 8) break;
                const qint32 length = qFromBigEndian<qint32>(c.in.constData());
                // A message split across reads waits here; its bytes stay in c.in for the next
                // call.
                if (c.in.size() < length) break;
                const qint32 code = qFromBigEndian<qint32>(c.in.constData() + 4);
                c.in.remove(0, length);
                if (code == 80877103 || code == 80877104) {  // TLS or GSS asked for: no
                    // A single N byte declines, and the client's next start-up message comes round
                    // this branch again.
                    out += 'N';
                    continue;
                }
                c.started = true;
                // With a password asked for, the login reply waits for the 'p' message.
                if (behaviour_.askPassword) {
                    out += message('R', int32(3));
                    continue;
                }
                c.loggedIn = true;
                out += loggedIn();
                // The login reply is still sent; only what follows goes unanswered.
                if (behaviour_.stall == Stall::AfterLogin) c.stalled = true;
                continue;
            }
            // After start-up each message is a type byte plus a length counting itself but not the
            // type: a Query of "SELECT 1" with its NUL has length 13 and takes 14 bytes.
            if (c.in.size() < 5) break;
            const char type = c.in[0];
            const qint32 length = qFromBigEndian<qint32>(c.in.constData() + 1);
            if (c.in.size() < length + 1) break;
            const QByteArray body = c.in.mid(5, length - 4);
            c.in.remove(0, length + 1);
            switch (type) {
                case 'p': {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The password ends at its NUL and is kept for tests to read.
                    password_ = body.left(body.indexOf('\0'));
                }
                    c.loggedIn = true;
                    out += loggedIn();
                    if (behaviour_.stall == Stall::AfterLogin) c.stalled = true;
                    break;
                case 'Q': {
                    const QByteArray sql = body.left(body.indexOf('\0'));
                    // At the stall nothing is queued for this query, and the loop ends on its next
                    // pass.
                    if (stallsAt(c, sql)) break;
                    // ReadyForQuery follows only when the result was not cut off mid-read.
                    if (result(c, sql, out, true)) out += message('Z', "I");
                    break;
                }
                case 'P': {
                    const qsizetype name = body.indexOf('\0');
                    // A Parse body is the statement name, a NUL, the query, a NUL; the text
                    // between the first and second NUL is kept.
                    c.query = body.mid(name + 1, body.indexOf('\0', name + 1) - name - 1);
                    if (!stallsAt(c, c.query)) out += message('1', {});
                    break;
                }
                case 'B': out += message('2', {}); break;
                // Answers with the row description or NoData, and sends no parameter description.
                case 'D': {
                    QList<QByteArray> columns;
                    QList<QList<QByteArray>> rows;
                    answer(c.query, columns, rows);
                    out += columns.isEmpty() ? message('n', {}) : rowDescription(columns);
                    break;
                }
                // Execute sends rows without a description; a stall it sets ends the loop on its
                // next pass, so the following Sync gets no ReadyForQuery.
                case 'E': (void)result(c, c.query, out, false); break;
                case 'S': out += message('Z', "I"); break;
                // Terminate flushes what is queued and lets serve close the client.
                case 'X': send(fd, out); return false;
                default: break;
            }
        }
        // All replies to this batch go out in one send.
        send(fd, out);
        return true;
    }

    Behaviour behaviour_;
    int listen_ = -1;
    int port_ = 0;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::map<int, Client> clients_;  // the server's thread's own
    // Atomic so the test thread can read the counts while the server thread bumps them.
    std::atomic<int> logins_{0};
    std::atomic<int> statements_{0};
    mutable std::mutex mutex_;
    QByteArray password_;
    std::thread thread_;
};

}  // namespace kivo::test
