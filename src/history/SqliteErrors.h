#pragma once
#include <QSqlError>

namespace kivo::history {

// SQLite's primary result code behind a Qt SQL error.
inline int sqliteCode(const QSqlError& error) { return error.nativeErrorCode().toInt() & 0xff; }
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;
// Whether the error says someone else holds the file.
inline bool held(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == kSqliteBusy || code == kSqliteLocked;
}
// Whether the error says the file is damaged or not a database at all.
inline bool damage(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

}  // namespace kivo::history
