#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace kivo::history {

// Where the history is kept.
struct Location {
    enum class Kind { None, SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path;  // SQLite: the file
    // PostgreSQL: postgresql://USER@HOST[:PORT]/DB
    QString user;
    QString host;
    int port = 5432;
    QString database;
    // PostgreSQL: the local SQLite file where entries wait while the server cannot be reached.
    QString spool;
    // The file, or the address (never a password), for messages: parseLocation() takes it back
    // to this same location.
    QString text() const;
    bool operator==(const Location&) const = default;
};

struct [[nodiscard]] LocationParse {
    std::optional<Location> location;
    QString problem;  // when there is no location
};

constexpr const char* kHistoryVariable = "KIVO_HISTORY";

// "none", "postgresql://USER@HOST[:PORT]/DB" (or postgres://), or a file; empty: the default
// file. An address with a password in it, any other URL and a libpq keyword string
// ("host=... dbname=...") are refused, the password never repeated; ./NAME is a file so named.
LocationParse parseLocation(const QString& text);
// $XDG_DATA_HOME/kivo/history.sqlite (~/.local/share/kivo/history.sqlite; a relative
// XDG_DATA_HOME is ignored).
Location defaultLocation();
// $XDG_DATA_HOME/kivo/history-spool.sqlite: one spool for every server, each entry tagged with
// the address it waits for.
QString defaultSpool();
// The option's value when given, else KIVO_HISTORY when set and not empty, else the default.
LocationParse chooseLocation(const std::optional<QString>& option);

// The passwords libpq may send for us: PGPASSWORD and the password file's (PGPASSFILE, else
// ~/.pgpass), the longest first; for hiding them in a server's messages, never shown.
QStringList serverPasswords();

}  // namespace kivo::history
