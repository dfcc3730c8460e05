#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "history/History.h"

namespace kivo::history {

class StatementGuard;

// What differs between the databases the history can live in; the schema, the entries and the
// queries are the same for all of them.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual QString driver() const = 0;  // the Qt SQL driver, by name
    // A connection by that name through the driver; its waits bounded by `guard`, the server's
    // notices (if any) handed to `notice`.
    virtual QSqlDatabase add(const QString& name, StatementGuard& guard,
                             std::function<void(const QString&)> notice) const = 0;
    // Makes ready what must exist before opening (a folder); false with the reason.
    virtual bool prepare(QString& problem) const = 0;
    // Whether there is anything to read yet (a missing file is an empty history).
    virtual bool exists() const = 0;
    virtual void configure(QSqlDatabase& db) const = 0;
    // Statements run once after opening, outside any transaction.
    virtual QStringList afterOpen() const = 0;
    // Starts a transaction that writes.
    virtual QString beginWrite() const = 0;
    // Run first in the transaction that creates or migrates the schema, so that writers
    // starting together do it one after the other (empty: beginWrite already does).
    virtual QString schemaLock() const = 0;
    // The column type of an entry's number.
    virtual QString idColumn() const = 0;
};

std::unique_ptr<Backend> makeBackend(const Location& location);

}  // namespace kivo::history
