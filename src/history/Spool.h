#pragma once
#include <QString>
#include <functional>
#include <vector>

#include "history/History.h"

class QSqlError;
class QSqlQuery;

namespace kivo::history {

class StatementGuard;

// Entries waiting for a history (a server, or a file that could not be written), in a local
// SQLite file that every process shares; each row names the history it waits for. Each entry
// put is on the disk when put() returns (the log synced). A spool that is damaged, or a file
// that is not a spool, is set aside under a dated name (said once), what can be read of it
// goes into a new one, and delivery goes on.
class Spool {
  public:
    // `guard` bounds its busy waits (another process writing to the spool, or holding it).
    Spool(QString path, QString destination, QString connection,
          std::function<void(const QString&)> notice, StatementGuard& guard);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const QString& path() const { return path_; }

    // This server's entries, oldest first; none while there is no file.
    bool waiting(std::vector<Entry>& entries, QString& problem);
    // One statement, so one transaction: the entry is kept whole or not at all.
    bool put(const Entry& entry, QString& problem);
    bool remove(const QString& key, QString& problem);
    // How many entries wait for this history.
    bool count(int& entries, QString& problem);
    // Whether the last failure was someone else holding the spool.
    bool held() const { return held_; }

  private:
    struct Row {
        QString destination, key, entry;
    };

    // Runs `statement` on the open spool; once more on a new one when it finds damage.
    template <class Statement>
    bool attempt(QString& problem, const Statement& statement);
    bool connect(QString& problem);
    // Empty when the open file is a whole spool (or still empty); else what is wrong with it.
    // False when it could not be told (the file is busy, say).
    bool examine(QString& wrong, QString& problem);
    bool open(QString& problem);
    // Moves the spool (and its log) to a dated name, keeps what can be read of it for the new
    // one, and says so once.
    bool setAside(const QString& wrong, QString& problem);
    // The rows that can be read, from the start and from the end, around any damage.
    void salvage(const QString& aside);
    bool fail(const QSqlError& error, QString& problem, bool said = true);

    QString path_;
    QString destination_;
    QString connection_;
    std::function<void(const QString&)> notice_;
    StatementGuard& guard_;
    std::vector<Row> salvaged_;  // from a spool set aside, for the new one
    bool opened_ = false;
    bool held_ = false;
};

}  // namespace kivo::history
