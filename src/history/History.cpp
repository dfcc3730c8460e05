#include "history/History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>

#include "history/Backend.h"
#include "history/StatementGuard.h"

namespace kivo::history {

namespace {

const QString kNone = QStringLiteral("none");
const QString kPostgresScheme = QStringLiteral("postgresql");

// Fixed width with milliseconds and the Z: text order is time order.
QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

QDateTime timeFrom(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.toUTC();
}

// The statements that bring the schema from the version before to `version`.
QStringList migration(int version, const Backend& backend) {
    if (version == 1)
        return {
            "CREATE TABLE IF NOT EXISTS entries (id " + backend.idColumn() +
                ", time_utc TEXT NOT NULL, host TEXT NOT NULL, version TEXT NOT NULL,"
                " program TEXT NOT NULL, port TEXT NOT NULL, unit TEXT NOT NULL,"
                " command TEXT NOT NULL, procedure_name TEXT NOT NULL, digest TEXT NOT NULL,"
                " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, reason TEXT NOT NULL,"
                " result TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE)",
            QStringLiteral("CREATE INDEX IF NOT EXISTS entries_time ON entries (time_utc)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS entries_unit ON entries (unit, time_utc)"),
        };
    return {};
}

const char* const kColumns =
    "id, time_utc, host, version, program, port, unit, command, procedure_name, digest, outcome,"
    " exit_status, reason, result, entry_key";

std::atomic<int> connections{0};

// C0 (but the line breaks CSV quotes), DEL and C1 as \xHH: an older entry's stored bytes never
// reach a terminal or a spreadsheet as they are.
QString escapedControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\n' && u != '\r') || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// QJsonDocument writes DEL and C1 as they are; in UTF-8 they are the byte 7F and C2 80..9F,
// found only inside strings.
QByteArray escapedJson(QByteArray json) {
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && i + 1 < json.size() &&
                   static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(json[i + 1]) < 0xA0) {
            out += "\\u00" + QByteArray::number(static_cast<unsigned char>(json[i + 1]), 16);
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

QByteArray csvField(const QString& text) {
    QByteArray field = escapedControls(text).toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
        !field.contains('\r'))
        return field;
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

QByteArray csvRow(const QStringList& fields) {
    QByteArray row;
    for (const QString& f : fields) {
        if (!row.isEmpty()) row += ',';
        row += csvField(f);
    }
    return row + '\n';
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The password field of each line of a libpq password file (host:port:database:user:password,
// `\:` and `\\` escaped).
QStringList passFilePasswords(const QString& path) {
    QStringList found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return found;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QLatin1Char('#'))) continue;
        int field = 0;
        bool escaped = false;
        QString password;
        for (const QChar c : line) {
            if (!escaped && c == QLatin1Char('\\')) {
                escaped = true;
                continue;
            }
            if (!escaped && c == QLatin1Char(':')) {
                if (++field > 4) break;
                continue;
            }
            escaped = false;
            if (field == 4) password += c;
        }
        if (!password.isEmpty()) found << password;
    }
    return found;
}

// The passwords libpq may send for us: PGPASSWORD and the password file's; never shown.
QStringList serverPasswords() {
    QStringList found;
    const QString variable = qEnvironmentVariable("PGPASSWORD");
    if (!variable.isEmpty()) found << variable;
    QString file = qEnvironmentVariable("PGPASSFILE");
    if (file.isEmpty()) file = QDir::homePath() + QStringLiteral("/.pgpass");
    found += passFilePasswords(file);
    // The longest first, so that no part of one is left behind by a shorter one.
    std::sort(found.begin(), found.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return found;
}

// An entry as the spool keeps it: every field, its key too.
QByteArray spoolText(const Entry& e) {
    QJsonObject o = toJson(e);
    o.insert(QStringLiteral("key"), e.key);
    return compact(o);
}

Entry fromSpoolText(const QString& text) {
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    return {.time = timeFrom(o["time"].toString()),
            .host = o["host"].toString(),
            .version = o["version"].toString(),
            .program = o["program"].toString(),
            .port = o["port"].toString(),
            .unit = o["unit"].toString(),
            .command = o["command"].toString(),
            .procedure = o["procedure"].toString(),
            .digest = o["digest"].toString(),
            .outcome = o["outcome"].toString(),
            .exit = o["exit"].toInt(),
            .reason = o["reason"].toString(),
            .result = o["result"].toObject(),
            .key = o["key"].toString()};
}

}  // namespace

// SQLite's primary result code behind a Qt SQL error.
int sqliteCode(const QSqlError& error) { return error.nativeErrorCode().toInt() & 0xff; }
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;
bool damage(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

// Only its owner may read a file (the spool holds results); an existing one is tightened.
void ownerOnly(const QString& path) {
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        if (QFileInfo(file).isFile())
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

// Entries waiting for a server, in a local SQLite file that every process writing to any
// server shares; each row names the server it waits for. A spool that is damaged, or a file
// that is not a spool, is set aside under a dated name (said once), what can be read of it
// goes into a new one, and delivery goes on.
class Spool {
  public:
    Spool(QString path, QString destination, QString connection,
          std::function<void(const QString&)> notice)
        : path_(std::move(path)),
          destination_(std::move(destination)),
          connection_(std::move(connection)),
          notice_(std::move(notice)) {}
    ~Spool() {
        for (const QString& name : {connection_, connection_ + QStringLiteral("-salvage")}) {
            if (!QSqlDatabase::contains(name)) continue;
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const QString& path() const { return path_; }

    // This server's entries, oldest first; none while there is no file.
    bool waiting(std::vector<Entry>& entries, QString& problem) {
        entries.clear();
        if (!opened_ && !QFileInfo(path_).isFile()) return true;
        return attempt(problem, [&](QSqlQuery& q) {
            entries.clear();
            q.setForwardOnly(true);
            q.prepare(QStringLiteral(
                "SELECT entry_key, entry FROM spool WHERE destination = ? ORDER BY id"));
            q.addBindValue(destination_);
            if (!q.exec()) return false;
            while (q.next()) {
                entries.push_back(fromSpoolText(q.value(1).toString()));
                entries.back().key = q.value(0).toString();  // the row's own, to delete it by
            }
            return !q.lastError().isValid();
        });
    }

    // One statement, so one transaction: the entry is kept whole or not at all.
    bool put(const Entry& entry, QString& problem) {
        return attempt(problem, [&](QSqlQuery& q) {
            q.prepare(QStringLiteral(
                "INSERT OR IGNORE INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)"));
            q.addBindValue(destination_);
            q.addBindValue(entry.key);
            q.addBindValue(QString::fromUtf8(spoolText(entry)));
            return q.exec();
        });
    }

    bool remove(const QString& key, QString& problem) {
        return attempt(problem, [&](QSqlQuery& q) {
            q.prepare(QStringLiteral("DELETE FROM spool WHERE entry_key = ?"));
            q.addBindValue(key);
            return q.exec();
        });
    }

  private:
    struct Row {
        QString destination, key, entry;
    };

    // Runs `statement` on the open spool; once more on a new one when it finds damage.
    template <class Statement>
    bool attempt(QString& problem, const Statement& statement) {
        for (int turn = 0; turn < 2; ++turn) {
            if (!open(problem)) return false;
            QSqlQuery q(QSqlDatabase::database(connection_, false));
            if (statement(q)) return true;
            const QSqlError error = q.lastError();
            q.finish();
            if (turn == 0 && damage(error)) {
                if (!setAside(error.text(), problem)) return false;
                continue;
            }
            return fail(error, problem);
        }
        return false;
    }

    bool connect(QString& problem) {
        const QString folder = QFileInfo(path_).absolutePath();
        if (!QDir().mkpath(folder)) {
            problem = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        if (!QFileInfo::exists(path_)) {
            QFile made(path_);
            if (made.open(QIODevice::WriteOnly | QIODevice::Append)) made.close();
        }
        ownerOnly(path_);
        QSqlDatabase db = QSqlDatabase::contains(connection_)
                              ? QSqlDatabase::database(connection_, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db.isValid()) {
            problem = QStringLiteral("the Qt SQL driver QSQLITE is not installed");
            return false;
        }
        db.setDatabaseName(path_);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(History::kBusyTimeoutMs));
        if (!db.open()) {
            problem = db.lastError().text();
            return false;
        }
        return true;
    }

    // Empty when the open file is a whole spool (or still empty); else what is wrong with it.
    // False when it could not be told (the file is busy, say).
    bool examine(QString& wrong, QString& problem) {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        const auto failed = [&] {
            if (damage(q.lastError())) {
                wrong = q.lastError().text();
                return true;
            }
            problem = q.lastError().text();
            return false;
        };
        if (!q.exec(QStringLiteral("PRAGMA quick_check"))) return failed();
        QStringList found;
        while (q.next()) found << q.value(0).toString();
        if (q.lastError().isValid()) return failed();
        if (found != QStringList{QStringLiteral("ok")}) {
            wrong = QStringLiteral("damaged: ") + found.value(0).simplified();
            return true;
        }
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                   "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")))
            return failed();
        QStringList tables;
        while (q.next()) tables << q.value(0).toString();
        if (tables.isEmpty()) return true;
        if (tables != QStringList{QStringLiteral("spool")}) {
            wrong = QStringLiteral("not a history spool (tables %1)").arg(tables.join(", "));
            return true;
        }
        if (!q.exec(QStringLiteral("PRAGMA table_info(spool)"))) return failed();
        QStringList columns;
        while (q.next()) columns << q.value(1).toString();
        if (columns != QStringList{"id", "destination", "entry_key", "entry"})
            wrong = QStringLiteral("not a history spool (columns %1)").arg(columns.join(", "));
        return true;
    }

    bool open(QString& problem) {
        if (opened_) return true;
        if (!connect(problem)) return false;
        QString wrong;
        if (!examine(wrong, problem)) return fail(QSqlError(), problem, false);
        if (!wrong.isEmpty()) return setAside(wrong, problem) && open(problem);
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " destination TEXT NOT NULL, entry_key TEXT NOT NULL UNIQUE,"
                " entry TEXT NOT NULL)")))
            return fail(q.lastError(), problem);
        ownerOnly(path_);
        if (!salvaged_.empty()) {
            // Ahead of whatever comes next, as they came before it.
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return fail(q.lastError(), problem);
            q.prepare(QStringLiteral(
                "INSERT OR IGNORE INTO spool (destination, entry_key, entry) VALUES (?, ?, ?)"));
            for (const Row& r : salvaged_) {
                q.addBindValue(r.destination);
                q.addBindValue(r.key);
                q.addBindValue(r.entry);
                if (!q.exec()) {
                    const QSqlError error = q.lastError();
                    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                    return fail(error, problem);
                }
            }
            if (!q.exec(QStringLiteral("COMMIT"))) return fail(q.lastError(), problem);
            salvaged_.clear();
        }
        opened_ = true;
        return true;
    }

    // Moves the spool (and its log) to a dated name, keeps what can be read of it for the new
    // one, and says so once.
    bool setAside(const QString& wrong, QString& problem) {
        QSqlDatabase::database(connection_, false).close();
        opened_ = false;
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = path_ + QStringLiteral(".damaged-") + stamp;
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path_ + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
        if (!QFile::rename(path_, aside)) {
            problem = QStringLiteral("%1 is %2 and cannot be set aside").arg(path_, wrong);
            return false;
        }
        for (const char* log : {"-wal", "-shm"})
            if (QFileInfo::exists(path_ + QLatin1String(log)))
                QFile::rename(path_ + QLatin1String(log), aside + QLatin1String(log));
        ownerOnly(aside);
        const std::size_t before = salvaged_.size();
        salvage(aside);
        notice_(QStringLiteral("history spool %1: %2; set aside as %3, %4 waiting entries taken "
                               "from it")
                    .arg(path_, wrong, aside)
                    .arg(salvaged_.size() - before));
        return true;
    }

    // The rows that can be read, from the start and from the end, around any damage.
    void salvage(const QString& aside) {
        const QString name = connection_ + QStringLiteral("-salvage");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(aside);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSet<QString> keys;
                for (const char* order : {"ASC", "DESC"}) {
                    QSqlQuery q(db);
                    q.setForwardOnly(true);
                    if (!q.exec(QStringLiteral("SELECT destination, entry_key, entry FROM spool "
                                               "ORDER BY id %1")
                                    .arg(QLatin1String(order))))
                        break;
                    std::vector<Row> rows;
                    while (q.next()) {
                        Row r{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
                        if (r.key.isEmpty() || keys.contains(r.key)) continue;
                        keys.insert(r.key);
                        rows.push_back(std::move(r));
                    }
                    if (QLatin1String(order) == QLatin1String("DESC"))
                        std::reverse(rows.begin(), rows.end());
                    salvaged_.insert(salvaged_.end(), rows.begin(), rows.end());
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    bool fail(const QSqlError& error, QString& problem, bool said = true) {
        if (said) problem = error.text();
        QSqlDatabase::database(connection_, false).close();
        opened_ = false;
        return false;
    }

    QString path_;
    QString destination_;
    QString connection_;
    std::function<void(const QString&)> notice_;
    std::vector<Row> salvaged_;  // from a spool set aside, for the new one
    bool opened_ = false;
};

Entry entryOf(const QJsonObject& result, const QString& digest) {
    Entry e;
    e.port = result["port"].toString();
    e.command = result["command"].toString();
    e.procedure = result["procedure"].toString();
    e.unit = result.contains("unit")              ? result["unit"].toString()
             : e.command == QLatin1String("code") ? result["code"].toString()
                                                  : QString();
    e.digest = digest;
    e.outcome = result["outcome"].toString();
    e.exit = result["exit"].toInt();
    e.reason = result["reason"].toString();
    e.result = result;
    return e;
}

// ---- Where ----

QString Location::text() const {
    switch (kind) {
        case Kind::None: return kNone;
        case Kind::SQLite: return path;
        case Kind::PostgreSQL:
            // The user and database encoded but for letters, digits and -._~ (so an @ or : in
            // them is never taken for the address's own), an IPv6 host in brackets: it reads
            // back the same.
            return kPostgresScheme + QStringLiteral("://") +
                   QString::fromLatin1(QUrl::toPercentEncoding(user)) + QLatin1Char('@') +
                   (host.contains(QLatin1Char(':')) ? '[' + host + ']' : host) + QLatin1Char(':') +
                   QString::number(port) + QLatin1Char('/') +
                   QString::fromLatin1(QUrl::toPercentEncoding(database));
    }
    return {};
}

namespace {

// $XDG_DATA_HOME, unless it is relative (the XDG rule: then it is ignored).
QString dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isRelativePath(xdg))
        return QDir::homePath() + QStringLiteral("/.local/share");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

const QString kPasswordAdvice =
    QStringLiteral(": give the password in PGPASSWORD or ~/.pgpass, not in the address");
const QString kAddressForm = QStringLiteral("postgresql://USER@HOST[:PORT]/DB");

// "name=value ..." as libpq takes it (a value may be quoted, with \ escapes); nothing when the
// text is not one.
std::optional<QList<std::pair<QString, QString>>> keywordPairs(const QString& text) {
    QList<std::pair<QString, QString>> pairs;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && text[i].isSpace()) ++i;
    };
    for (skipSpace(); i < text.size(); skipSpace()) {
        QString key;
        while (i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('_')))
            key += text[i++];
        skipSpace();
        if (key.isEmpty() || i >= text.size() || text[i] != QLatin1Char('=')) return std::nullopt;
        ++i;
        skipSpace();
        QString value;
        if (i < text.size() && text[i] == QLatin1Char('\'')) {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
                    value += text[++i];
                } else if (text[i] == QLatin1Char('\'')) {
                    ++i;
                    break;
                } else {
                    value += text[i];
                }
            }
        } else {
            while (i < text.size() && !text[i].isSpace()) {
                if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) ++i;
                value += text[i++];
            }
        }
        pairs.append({key, value});
    }
    return pairs;
}

bool namesPassword(const QString& key) {
    return key.contains(QLatin1String("pass"), Qt::CaseInsensitive);
}

// scheme://USER@HOST[:PORT]/DB for a refusal: the user and what follows the password, never
// any of it.
QString withoutPassword(const QString& scheme, const QString& rest) {
    // A password given as an option ends what can be shown.
    static const QRegularExpression option(QStringLiteral("[?&][^=&]*pass"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = option.match(rest);
    const QString head = m.hasMatch() ? rest.left(m.capturedStart()) : rest;
    qsizetype end = 0;
    while (end < rest.size() && !QStringLiteral(":@/?#").contains(rest[end])) ++end;
    const bool hasUser =
        end < rest.size() && (rest[end] == QLatin1Char(':') || rest[end] == QLatin1Char('@'));
    // As written, up to an encoded colon too.
    QString user = hasUser ? rest.left(end) : QString();
    if (const qsizetype colon = user.indexOf(QLatin1String("%3a"), 0, Qt::CaseInsensitive);
        colon >= 0)
        user.truncate(colon);
    const qsizetype at = head.lastIndexOf(QLatin1Char('@'));
    QString tail = at >= 0 ? head.mid(at + 1) : hasUser ? QString() : head;
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype cut = tail.indexOf(stop); cut >= 0) tail.truncate(cut);
    return scheme + QStringLiteral("://") + (hasUser ? user + '@' : QString()) + tail;
}

// Whether the text after scheme:// holds a password: user:password@ (the colon written or
// encoded), or a password option.
bool holdsPassword(const QString& rest) {
    static const QRegularExpression option(QStringLiteral("[?&][^=&]*pass[^=&]*="),
                                           QRegularExpression::CaseInsensitiveOption);
    if (option.match(rest).hasMatch()) return true;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return false;
    const QString userInfo = rest.left(at);
    return userInfo.contains(QLatin1Char(':')) ||
           QUrl::fromPercentEncoding(userInfo.toUtf8()).contains(QLatin1Char(':'));
}

LocationParse keywordString(const QString& text) {
    const auto pairs = keywordPairs(text);
    bool password = !pairs && text.contains(QLatin1String("pass"), Qt::CaseInsensitive);
    QString user, host, database;
    if (pairs)
        for (const auto& [key, value] : *pairs) {
            if (namesPassword(key)) password = true;
            if (key == QLatin1String("user")) user = value;
            if (key == QLatin1String("host") || key == QLatin1String("hostaddr")) host = value;
            if (key == QLatin1String("dbname")) database = value;
        }
    if (password) {
        QString shown = kPostgresScheme + QStringLiteral("://");
        if (!user.isEmpty()) shown += user + '@';
        shown += host;
        if (!database.isEmpty()) shown += '/' + database;
        return {std::nullopt, shown + kPasswordAdvice};
    }
    return {std::nullopt, QStringLiteral("%1 is a PostgreSQL keyword string: write the server as "
                                         "%2 (or ./%1 for a file so named)")
                              .arg(text, kAddressForm)};
}

}  // namespace

Location defaultLocation() {
    Location l;
    l.path = dataHome() + QStringLiteral("/kivo/history.sqlite");
    return l;
}

QString defaultSpool() { return dataHome() + QStringLiteral("/kivo/history-spool.sqlite"); }

LocationParse parseLocation(const QString& text) {
    if (text.isEmpty()) return {defaultLocation(), {}};
    Location l;
    if (text == kNone) {
        l.kind = Location::Kind::None;
        return {l, {}};
    }
    static const QRegularExpression urlStart(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    static const QRegularExpression keywordStart(
        QStringLiteral("^\\s*[A-Za-z_][A-Za-z0-9_]*\\s*="));
    static const QRegularExpression postgresStart(QStringLiteral("^postgres(ql)?:"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch url = urlStart.match(text);
    if (url.hasMatch()) {
        // A password written into the address is never repeated: libpq takes it from
        // PGPASSWORD or the password file.
        const QString scheme = url.captured(1);
        const QString rest = text.mid(url.capturedLength());
        if (holdsPassword(rest))
            return {std::nullopt, withoutPassword(scheme, rest) + kPasswordAdvice};
        const QString lower = scheme.toLower();
        if (lower != kPostgresScheme && lower != QLatin1String("postgres"))
            return {std::nullopt,
                    QStringLiteral("%1 is not %2, none or a file (write ./%1 for a file so named)")
                        .arg(text, kAddressForm)};
        const QUrl address(kPostgresScheme + QStringLiteral("://") + rest, QUrl::StrictMode);
        const QString database = address.path(QUrl::FullyDecoded).mid(1);
        if (!address.isValid() || address.userName(QUrl::FullyDecoded).isEmpty() ||
            address.host().isEmpty() || database.isEmpty() || database.contains(QLatin1Char('/')) ||
            address.hasQuery() || address.hasFragment() || !address.password().isNull() ||
            address.port() == 0)
            return {std::nullopt, QStringLiteral("%1 is not %2").arg(text, kAddressForm)};
        l.kind = Location::Kind::PostgreSQL;
        l.user = address.userName(QUrl::FullyDecoded);
        l.host = address.host(QUrl::EncodeUnicode);  // an international name as DNS has it
        l.port = address.port(l.port);
        l.database = database;
        l.spool = defaultSpool();
        return {l, {}};
    }
    if (keywordStart.match(text).hasMatch()) return keywordString(text);
    if (postgresStart.match(text).hasMatch())
        return {std::nullopt,
                QStringLiteral("a server's address is written %1 (./NAME for a file so named)")
                    .arg(kAddressForm)};
    l.path = text;
    return {l, {}};
}

LocationParse chooseLocation(const std::optional<QString>& option) {
    if (option) {
        if (option->isEmpty()) return {std::nullopt, QStringLiteral("no history file given")};
        return parseLocation(*option);
    }
    return parseLocation(qEnvironmentVariable(kHistoryVariable));
}

std::optional<QDateTime> parseSince(const QString& text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10) return day.startOfDay(QTimeZone::utc());
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    if (t.timeSpec() == Qt::LocalTime) t.setTimeZone(QTimeZone::utc());
    return t.toUTC();
}

// ---- The history ----

History::History(Location location, Identity identity)
    : location_(std::move(location)),
      identity_(std::move(identity)),
      backend_(makeBackend(location_)),
      guard_(std::make_unique<StatementGuard>(std::chrono::milliseconds(kBusyTimeoutMs))),
      connection_(QStringLiteral("kivo-history-%1").arg(connections.fetch_add(1))),
      thread_(QThread::currentThread()),
      reader_(connection_ + QStringLiteral("-read")) {
    if (identity_.host.isEmpty()) identity_.host = QSysInfo::machineHostName();
    if (location_.kind != Location::Kind::None)
        spool_ = std::make_unique<Spool>(
            location_.spool.isEmpty() ? defaultSpool() : location_.spool, location_.text(),
            connection_ + QStringLiteral("-spool"), [this](const QString& text) { notice(text); });
}

History::~History() {
    spool_.reset();
    for (const QString& name : {connection_, reader_}) {
        if (!QSqlDatabase::contains(name)) continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

bool History::kept() const { return backend_ != nullptr; }

void History::setProblemHandler(std::function<void(const QString&)> handler) {
    onProblem_ = std::move(handler);
}

void History::setNoticeHandler(std::function<void(const QString&)> handler) {
    onNotice_ = std::move(handler);
}

void History::notice(const QString& text) {
    if (onNotice_)
        onNotice_(text);
    else if (onProblem_)
        onProblem_(text);
}

QString History::takeProblem() {
    QString p;
    p.swap(problem_);
    return p;
}

QString History::named(const QString& problem) const {
    // libpq's messages run over several indented lines.
    QString text = problem.simplified();
    if (location_.kind == Location::Kind::PostgreSQL)
        for (const QString& password : serverPasswords())
            text.replace(password, QStringLiteral("***"));
    return QStringLiteral("history %1: %2").arg(location_.text(), text);
}

void History::report(const QString& problem) {
    if (reported_) return;
    reported_ = true;
    problem_ = named(problem);
    if (onProblem_) onProblem_(problem_);
}

bool History::open(QString& problem) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (opened_) return true;
    if (!backend_->prepare(problem)) return false;
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase::addDatabase(backend_->driver(), connection_);
    if (!db.isValid()) {
        problem = QStringLiteral("the Qt SQL driver %1 is not installed").arg(backend_->driver());
        return false;
    }
    backend_->configure(db);
    if (location_.kind == Location::Kind::PostgreSQL &&
        !guard_->mayConnect(StatementGuard::kConnectBound)) {
        problem = QStringLiteral("no time left to reach the server");
        return false;
    }
    if (location_.kind == Location::Kind::PostgreSQL && !guard_->answers(location_, problem))
        return false;
    if (!db.open()) {
        problem = db.lastError().text();
        return false;
    }
    guard_->attach(db);
    const StatementGuard::Armed bounded(*guard_);
    const auto fail = [&](const QSqlQuery& q) {
        problem = q.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        return false;
    };
    QSqlQuery q(db);
    for (const QString& statement : backend_->afterOpen())
        if (!q.exec(statement)) return fail(q);
    // The schema, created or brought up to date in one transaction.
    if (!q.exec(backend_->beginWrite())) return fail(q);
    if (!backend_->schemaLock().isEmpty() && !q.exec(backend_->schemaLock())) return fail(q);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version "
                               "(version INTEGER NOT NULL)")))
        return fail(q);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) return fail(q);
    const int version = q.next() ? q.value(0).toInt() : 0;
    if (version > kSchemaVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        problem = QStringLiteral(
                      "written by a later version of the tool (schema %1, this one "
                      "knows %2)")
                      .arg(version)
                      .arg(kSchemaVersion);
        return false;
    }
    for (int v = version + 1; v <= kSchemaVersion; ++v)
        for (const QString& statement : migration(v, *backend_))
            if (!q.exec(statement)) return fail(q);
    if (version < kSchemaVersion) {
        if (!q.exec(QStringLiteral("DELETE FROM schema_version"))) return fail(q);
        q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        q.addBindValue(kSchemaVersion);
        if (!q.exec()) return fail(q);
    }
    if (!q.exec(QStringLiteral("COMMIT"))) return fail(q);
    opened_ = true;
    return true;
}

bool History::write(const Entry& entry, QString& problem) {
    if (!open(problem)) return false;
    const StatementGuard::Armed bounded(*guard_);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto fail = [&] {
        problem = q.lastError().text();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        // Opened afresh next time: the file may have gone, or the server come back.
        db.close();
        opened_ = false;
        return false;
    };
    if (!q.exec(backend_->beginWrite())) return fail();
    q.prepare(
        QStringLiteral("INSERT INTO entries (time_utc, host, version, program, port, unit, "
                       "command, procedure_name, digest, outcome, exit_status, reason, "
                       "result, entry_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (entry_key) DO NOTHING"));
    for (const QString& text :
         {timeText(entry.time), entry.host, entry.version, entry.program, entry.port, entry.unit,
          entry.command, entry.procedure, entry.digest, entry.outcome})
        q.addBindValue(text.isNull() ? QStringLiteral("") : text);  // NOT NULL columns
    q.addBindValue(entry.exit);
    q.addBindValue(entry.reason.isNull() ? QStringLiteral("") : entry.reason);
    q.addBindValue(QString::fromUtf8(compact(entry.result)));
    q.addBindValue(entry.key);
    if (!q.exec()) return fail();
    if (!q.exec(QStringLiteral("COMMIT"))) return fail();
    return true;
}

void History::add(Entry entry) {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) return;
    if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
    if (entry.host.isEmpty()) entry.host = identity_.host;
    if (entry.version.isEmpty()) entry.version = identity_.version;
    if (entry.program.isEmpty()) entry.program = identity_.program;
    if (entry.key.isEmpty()) entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    pending_.push_back(std::move(entry));
    (void)retry();
}

bool History::send(const Entry& entry, QString& problem) {
    const bool wasOpen = opened_;
    if (write(entry, problem)) return true;
    // A server that went away and came back since the last entry: once more, connected afresh
    // (not one that stopped answering: it would only be waited for again).
    if (location_.kind != Location::Kind::PostgreSQL || !wasOpen || guard_->cut()) return false;
    problem.clear();
    return write(entry, problem);
}

bool History::drainSpool(QString& problem) {
    std::vector<Entry> waiting;
    if (!spool_->waiting(waiting, problem)) {
        problem = QStringLiteral("cannot read %1: %2").arg(spool_->path(), problem);
        return false;
    }
    spooled_ = static_cast<int>(waiting.size());
    for (const Entry& e : waiting) {
        if (!send(e, problem)) return false;
        // After the server's commit: a row left by a failed delete is sent again and ignored.
        if (!spool_->remove(e.key, problem)) {
            problem = QStringLiteral("cannot write %1: %2").arg(spool_->path(), problem);
            return false;
        }
        --spooled_;
    }
    return true;
}

void History::spoolPending(QString& problem) {
    while (!pending_.empty()) {
        QString spoolProblem;
        if (!spool_->put(pending_.front(), spoolProblem)) {
            problem += QStringLiteral("; the entries cannot wait in %1 either: %2")
                           .arg(spool_->path(), spoolProblem);
            return;
        }
        pending_.pop_front();
        ++spooled_;
    }
    problem += QStringLiteral("; the entries wait in %1").arg(spool_->path());
}

bool History::retry() {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!kept()) return true;
    QString problem;
    bool sent = !spool_ || drainSpool(problem);
    while (sent && !pending_.empty()) {
        sent = send(pending_.front(), problem);
        if (sent) pending_.pop_front();
    }
    if (!sent) {
        if (location_.kind == Location::Kind::PostgreSQL) spoolPending(problem);
        report(problem);
        return false;
    }
    reported_ = false;  // a later failure is news again
    return true;
}

bool History::spoolRest() {
    Q_ASSERT(QThread::currentThread() == thread_);
    if (!spool_ || pending_.empty()) return pending_.empty();
    QString problem;
    spoolPending(problem);
    if (!pending_.empty()) report(problem);
    return pending_.empty();
}

QString History::spoolPath() const { return spool_ ? spool_->path() : QString(); }

namespace {

// Whether the tables found are a history's: false with the reason when not; `empty` when there
// are none yet.
bool historyTables(QSqlDatabase& db, bool& empty, QString& problem) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        problem = q.lastError().text();
        return false;
    }
    QStringList tables;
    while (q.next()) tables << q.value(0).toString();
    if (q.lastError().isValid()) {
        problem = q.lastError().text();
        return false;
    }
    empty = tables.isEmpty();
    if (empty) return true;
    if (!tables.contains(QStringLiteral("entries")) ||
        !tables.contains(QStringLiteral("schema_version"))) {
        problem = QStringLiteral("not a kivo history (no table of entries)");
        return false;
    }
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        problem = q.lastError().text();
        return false;
    }
    const int version = q.next() ? q.value(0).toInt() : 0;
    if (version > History::kSchemaVersion) {
        problem =
            QStringLiteral("written by a later version of the tool (schema %1, this one knows %2)")
                .arg(version)
                .arg(History::kSchemaVersion);
        return false;
    }
    return true;
}

// What a failed read says: damage named as such.
QString readProblem(const QSqlError& error, bool midway) {
    if (sqliteCode(error) == kSqliteNotADatabase)
        return QStringLiteral("not a kivo history (%1)").arg(error.text());
    if (midway || sqliteCode(error) == kSqliteCorrupt)
        return QStringLiteral("damaged (%1)").arg(error.text());
    return error.text();
}

}  // namespace

// A SQLite file is read through a connection of its own that cannot write: read-only, or when
// even that needs a file beside it that cannot be made (a read-only folder), as unchanging.
bool History::openReader(QString& problem, bool& empty) {
    empty = false;
    if (readerOpen_) return true;
    const QFileInfo info(location_.path);
    const QString file = QString::fromLatin1(QUrl::toPercentEncoding(info.absoluteFilePath(), "/"));
    // A file nobody can write, without a log, is read as unchanging at once: read-only would
    // leave an empty log beside it.
    const bool unchanging =
        !info.isWritable() && !QFileInfo::exists(info.absoluteFilePath() + QStringLiteral("-wal"));
    QStringList modes{QStringLiteral("mode=ro"), QStringLiteral("immutable=1")};
    if (unchanging) modes.removeFirst();
    for (const QString& mode : modes) {
        // Each way on a connection of its own: one that failed keeps nothing of it.
        if (QSqlDatabase::contains(reader_)) QSqlDatabase::removeDatabase(reader_);
        QSqlError error;
        bool opened = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), reader_);
            if (!db.isValid()) {
                problem = QStringLiteral("the Qt SQL driver QSQLITE is not installed");
                return false;
            }
            db.setDatabaseName(QStringLiteral("file:%1?%2").arg(file, mode));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;"
                                                "QSQLITE_BUSY_TIMEOUT=%1")
                                     .arg(kBusyTimeoutMs));
            if (db.open()) {
                QSqlQuery probe(db);
                opened = probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
                error = opened ? QSqlError() : probe.lastError();
            } else {
                error = db.lastError();
            }
            if (opened) {
                problem.clear();  // what an earlier way met
                if (!historyTables(db, empty, problem)) {
                    db.close();
                    return false;
                }
                readerOpen_ = !empty;
                if (empty) db.close();
                return true;
            }
            db.close();
        }
        problem = readProblem(error, false);
        if (damage(error)) return false;
    }
    return false;
}

void History::closeReader() {
    if (QSqlDatabase::contains(reader_)) QSqlDatabase::database(reader_, false).close();
    readerOpen_ = false;
}

// Ready to read (`empty` when there is nothing yet); false with the problem, named.
bool History::readable(QString& problem, bool& empty) {
    Q_ASSERT(QThread::currentThread() == thread_);
    empty = false;
    if (!kept()) {
        problem = QStringLiteral("no history is kept");
        return false;
    }
    if (location_.kind == Location::Kind::SQLite) {
        if (!readerOpen_ && !backend_->exists()) {  // nothing written yet: nothing to read
            empty = true;
            return true;
        }
        if (openReader(problem, empty)) return true;
    } else if (open(problem)) {
        return true;
    }
    problem = named(problem);
    return false;
}

QString History::each(const Filter& filter, const std::function<bool(const Entry&)>& row) {
    QString problem;
    const StatementGuard::Armed bounded(*guard_);
    bool empty = false;
    if (!readable(problem, empty)) return problem;
    if (empty) return {};
    QStringList where;
    QVariantList values;
    const auto match = [&](const char* column, const QString& value) {
        if (value.isEmpty()) return;
        where << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        values << value;
    };
    match("unit", filter.unit);
    match("outcome", filter.outcome);
    match("command", filter.command);
    if (filter.since) {
        where << QStringLiteral("time_utc >= ?");
        values << timeText(*filter.since);
    }
    QString sql = QStringLiteral("SELECT %1 FROM entries").arg(QLatin1String(kColumns));
    if (!where.isEmpty()) sql += " WHERE " + where.join(" AND ");
    sql += QStringLiteral(" ORDER BY time_utc DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    const bool local = location_.kind == Location::Kind::SQLite;
    QSqlQuery q(QSqlDatabase::database(local ? reader_ : connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    const auto failed = [&](bool midway) {
        const QString text = named(readProblem(q.lastError(), midway));
        q.finish();
        if (local) closeReader();
        return text;
    };
    if (!q.exec()) return failed(false);
    while (q.next()) {
        Entry e;
        e.id = q.value(0).toLongLong();
        e.time = timeFrom(q.value(1).toString());
        e.host = q.value(2).toString();
        e.version = q.value(3).toString();
        e.program = q.value(4).toString();
        e.port = q.value(5).toString();
        e.unit = q.value(6).toString();
        e.command = q.value(7).toString();
        e.procedure = q.value(8).toString();
        e.digest = q.value(9).toString();
        e.outcome = q.value(10).toString();
        e.exit = q.value(11).toInt();
        e.reason = q.value(12).toString();
        e.result = QJsonDocument::fromJson(q.value(13).toString().toUtf8()).object();
        e.key = q.value(14).toString();
        if (!row(e)) return {};
    }
    if (q.lastError().isValid()) return failed(true);
    return {};
}

Query<Entry> History::list(const Filter& filter) {
    Query<Entry> result;
    result.problem = each(filter, [&](const Entry& e) {
        result.rows.push_back(e);
        return true;
    });
    return result;
}

Query<SummaryRow> History::summary(const std::optional<QDateTime>& since) {
    Query<SummaryRow> result;
    const StatementGuard::Armed bounded(*guard_);
    bool empty = false;
    if (!readable(result.problem, empty) || empty) return result;
    QString sql = QStringLiteral(
        "SELECT substr(time_utc, 1, 10), command, outcome, COUNT(*) "
        "FROM entries");
    if (since) sql += QStringLiteral(" WHERE time_utc >= ?");
    sql += QStringLiteral(" GROUP BY 1, 2, 3 ORDER BY 1 DESC, 2, 3");
    const bool local = location_.kind == Location::Kind::SQLite;
    QSqlQuery q(QSqlDatabase::database(local ? reader_ : connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    if (since) q.addBindValue(timeText(*since));
    const auto failed = [&](bool midway) {
        result.problem = named(readProblem(q.lastError(), midway));
        q.finish();
        if (local) closeReader();
        return result;
    };
    if (!q.exec()) return failed(false);
    while (q.next())
        result.rows.push_back({QDate::fromString(q.value(0).toString(), Qt::ISODate),
                               q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()});
    if (q.lastError().isValid()) return failed(true);
    return result;
}

// ---- Renderings ----

QJsonObject toJson(const Entry& e) {
    return {{"time", timeText(e.time)}, {"host", e.host},           {"version", e.version},
            {"program", e.program},     {"port", e.port},           {"unit", e.unit},
            {"command", e.command},     {"procedure", e.procedure}, {"digest", e.digest},
            {"outcome", e.outcome},     {"exit", e.exit},           {"reason", e.reason},
            {"result", e.result}};
}

QByteArray toJsonLine(const Entry& e) { return escapedJson(compact(toJson(e))) + '\n'; }

QByteArray toJsonLines(const std::vector<Entry>& entries) {
    QByteArray out;
    for (const Entry& e : entries) out += toJsonLine(e);
    return out;
}

QByteArray csvHeader() {
    return csvRow({"time", "host", "version", "program", "port", "unit", "command", "procedure",
                   "digest", "outcome", "exit", "reason", "result"});
}

QByteArray toCsvRow(const Entry& e) {
    return csvRow({timeText(e.time), e.host, e.version, e.program, e.port, e.unit, e.command,
                   e.procedure, e.digest, e.outcome, QString::number(e.exit), e.reason,
                   QString::fromUtf8(compact(e.result))});
}

QByteArray toCsv(const std::vector<Entry>& entries) {
    QByteArray out = csvHeader();
    for (const Entry& e : entries) out += toCsvRow(e);
    return out;
}

QJsonObject toJson(const SummaryRow& row) {
    return {{"day", row.day.toString(Qt::ISODate)},
            {"command", row.command},
            {"outcome", row.outcome},
            {"count", row.count}};
}

QByteArray toJsonLines(const std::vector<SummaryRow>& rows) {
    QByteArray out;
    for (const SummaryRow& r : rows) out += escapedJson(compact(toJson(r))) + '\n';
    return out;
}

QByteArray toCsv(const std::vector<SummaryRow>& rows) {
    QByteArray out = csvRow({"day", "command", "outcome", "count"});
    for (const SummaryRow& r : rows)
        out +=
            csvRow({r.day.toString(Qt::ISODate), r.command, r.outcome, QString::number(r.count)});
    return out;
}

}  // namespace kivo::history
