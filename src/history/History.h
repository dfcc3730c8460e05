#pragma once
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "history/Location.h"
#include "history/Rendering.h"

class QThread;

namespace kivo::history {

// One result kept: a command's or a visit's, from the command line or the window.
struct Entry {
    QDateTime time;  // UTC, when its action ended; stamped on handing over when left invalid
    QString host;    // these three: the history's own when left empty
    QString version;
    QString program;  // "kivo", "kivo-service", "production"
    QString port;
    QString unit;       // the unit's code, when known
    QString command;    // "status", "config send", "run", ...
    QString procedure;  // a visit's procedure name
    QString digest;     // the procedure's SHA-256 (hex)
    QString outcome;    // the verdict's name
    int exit = 0;
    QString reason;
    QJsonObject result;  // the whole JSON result
    QString key;         // unique; a new one when left empty, so a retry never stores it twice
    qint64 id = 0;       // set on entries read back
};

// An entry from a result as the command line renders it: port, command, outcome, exit and
// reason; a visit's procedure and unit; the unit of a code command is the code it stored.
Entry entryOf(const QJsonObject& result, const QString& digest = {});

// A list's filters; empty or unset ones do not filter.
struct Filter {
    QString unit;
    std::optional<QDateTime> since;
    QString outcome;
    QString command;
    int limit = 0;  // 0: every entry
};

// "2026-12-01" (that day's start, UTC) or an ISO date and time (UTC when no zone is given).
std::optional<QDateTime> parseSince(const QString& text);

struct SummaryRow {
    QDate day;  // UTC
    QString command;
    QString outcome;
    int count = 0;
    bool operator==(const SummaryRow&) const = default;
};

template <typename T>
struct [[nodiscard]] Query {
    std::vector<T> rows;
    QString problem;  // non-empty: the history could not be read, and why
};

class Backend;
class Spool;
class StatementGuard;

// The history of one program on one thread: its database connection is opened on first use,
// named uniquely, and used only from the thread that made this object. Writing never fails
// the caller: an entry that cannot be stored now goes at once into the spool file (on the disk
// when add() returns), which every process writing to any history shares and empties, and is
// stored from there with the next entry (or on retry()); the problem is handed on once until a
// write succeeds again. A spooled entry leaves the spool only after the history committed it.
// Only when the spool cannot take it either is an entry held in memory.
class History {
  public:
    struct Identity {
        QString program;
        QString version;
        QString host;  // empty: this machine's name
    };
    // How long a writer waits for another to finish before giving up on this entry for now.
    static constexpr int kBusyTimeoutMs = 10000;
    static constexpr int kSchemaVersion = 1;

    History(Location location, Identity identity);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    bool kept() const;  // false for "none"
    const Location& location() const { return location_; }

    // Stores the entry (after any kept before it), each in its own transaction; whether it is
    // in the history now (else spooled, or held when even the spool cannot take it).
    bool add(Entry entry);
    // Takes a copy of a stored entry out of the spool (one put there while it was being stored),
    // if the spool can be had at once; a copy left there is stored once and dropped later.
    void unspool(const QString& key);
    // Stores the kept entries now (a server's: every process's spooled ones); true when none
    // is left. Cheap when nothing waits: a front end may call it from a timer.
    bool retry();
    // Stores what is kept, then opens the history as the next entry would (a server: connects),
    // so that a problem is known before anything has to be stored; true when it can be written.
    bool check();
    // Entries not yet in the history: those held in memory and those this history saw waiting
    // in its spool.
    int pending() const { return static_cast<int>(pending_.size()) + spooled_; }
    int spooled() const { return spooled_; }
    // Puts the entries held in memory into the spool (a run that ends before the spool could
    // take them); the next writer to this history stores them. Whether every one is kept there.
    bool spoolRest();
    // Where entries wait that could not be stored.
    QString spoolPath() const;
    // How many entries wait in the spool for this history, counted there (-1: it cannot be
    // read now).
    int countSpooled();

    // What bounds this history's waits; its give-up may be called from any thread.
    StatementGuard& guard() { return *guard_; }

    // Called once with a problem when writing first fails (and again after a success).
    void setProblemHandler(std::function<void(const QString&)> handler);
    // Called once with news that needs no action, such as a damaged spool set aside; without
    // one, the problem handler hears it.
    void setNoticeHandler(std::function<void(const QString&)> handler);
    // The problem not yet taken, once; empty when there is none.
    QString takeProblem();

    // Hands each entry, newest first, to `row` as it is read (false from it stops); a SQLite
    // file is only read, never written. The problem (empty when none): a file that is damaged
    // or not a history, also when found after some entries were handed on.
    QString each(const Filter& filter, const std::function<bool(const Entry&)>& row);
    // Entries newest first (those read before a problem too).
    Query<Entry> list(const Filter& filter);
    // Counts per UTC day (newest first), command and outcome.
    Query<SummaryRow> summary(const std::optional<QDateTime>& since);

  private:
    bool open(QString& problem);
    bool write(const Entry& entry, QString& problem);
    bool send(const Entry& entry, QString& problem);
    bool drainSpool(QString& problem);
    void spoolPending(QString& problem);
    QString named(const QString& problem) const;
    void report(const QString& problem);
    bool readable(QString& problem, bool& empty);
    bool openReader(QString& problem, bool& empty);
    void closeReader();
    void notice(const QString& text);
    void serverNotice(const QString& text);

    Location location_;
    Identity identity_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<StatementGuard> guard_;
    QString connection_;
    QThread* thread_;
    bool opened_ = false;
    std::deque<Entry> pending_;
    std::unique_ptr<Spool> spool_;  // a file's are spooled only by spoolRest()
    int spooled_ = 0;
    bool reported_ = false;
    QString problem_;
    std::function<void(const QString&)> onProblem_;
    std::function<void(const QString&)> onNotice_;
    QString reader_;  // a SQLite file's read-only connection
    bool readerOpen_ = false;
    QSet<QString> noticesSaid_;  // each of the server's notices is said once
    bool spoolProblemSaid_ = false;
};

// The entry as it is kept: its time (now when it has none: the moment it is handed over), the
// program's host, version and name where it names none, and a key of its own.
Entry stamped(Entry entry, const History::Identity& identity);
// The spool file for a history, and the name its entries wait under there (a file's absolute
// path, a server's address).
QString spoolFileOf(const Location& location);
QString spoolDestinationOf(const Location& location);

}  // namespace kivo::history
