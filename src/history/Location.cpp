#include "history/Location.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

#include "history/HistoryWords.h"

namespace kivo::history {

namespace {

const QString kNone = QStringLiteral("none");
const QString kPostgresScheme = QStringLiteral("postgresql");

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

}  // namespace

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

// The text percent-decoded until it no longer changes (%253D is %3D is =).
QString decodedFully(const QString& text) {
    QString now = text;
    for (int turn = 0; turn < 8; ++turn) {
        const QString next = QUrl::fromPercentEncoding(now.toUtf8());
        if (next == now) break;
        now = next;
    }
    return now;
}

// password=, sslpassword=, passfile= ... anywhere in a decoded text.
const QRegularExpression& passwordKeyword() {
    static const QRegularExpression keyword(QStringLiteral("[a-z_]*pass[a-z_]*\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    return keyword;
}

// Whether the text after scheme:// holds a password only once decoded: a password option or
// keyword encoded into the database's name or anywhere else (`db%3Fpassword%3DPW`,
// `host=x%20password=PW`, `db?password%3DPW`), or an encoded colon in the user.
bool holdsEncodedPassword(const QString& rest) {
    const QString decoded = decodedFully(rest);
    if (passwordKeyword().match(decoded).hasMatch()) return true;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    return at >= 0 && decodedFully(rest.left(at)).contains(QLatin1Char(':'));
}

// scheme://USER@HOST[:PORT]/DB for a refusal of a password found only once decoded: the
// decoded text up to the password, never any of it.
QString withoutEncodedPassword(const QString& scheme, const QString& rest) {
    QString shown = decodedFully(rest);
    if (const QRegularExpressionMatch m = passwordKeyword().match(shown); m.hasMatch()) {
        shown.truncate(m.capturedStart());
        while (!shown.isEmpty() && QStringLiteral("?&;, \t").contains(shown.back())) shown.chop(1);
    }
    return withoutPassword(scheme, shown);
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
        return {std::nullopt, shown + passwordAdviceText()};
    }
    return {std::nullopt, keywordStringText(text)};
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
            return {std::nullopt, withoutPassword(scheme, rest) + passwordAdviceText()};
        if (holdsEncodedPassword(rest))
            return {std::nullopt, withoutEncodedPassword(scheme, rest) + passwordAdviceText()};
        const QString lower = scheme.toLower();
        if (lower != kPostgresScheme && lower != QLatin1String("postgres"))
            return {std::nullopt, notAnAddressOrFileText(text)};
        const QUrl address(kPostgresScheme + QStringLiteral("://") + rest, QUrl::StrictMode);
        const QString database = address.path(QUrl::FullyDecoded).mid(1);
        if (!address.isValid() || address.userName(QUrl::FullyDecoded).isEmpty() ||
            address.host().isEmpty() || database.isEmpty() || database.contains(QLatin1Char('/')) ||
            address.hasQuery() || address.hasFragment() || !address.password().isNull() ||
            address.port() == 0)
            return {std::nullopt, notAnAddressText(text)};
        l.kind = Location::Kind::PostgreSQL;
        l.user = address.userName(QUrl::FullyDecoded);
        l.host = address.host(QUrl::EncodeUnicode);  // an international name as DNS has it
        l.port = address.port(l.port);
        l.database = database;
        l.spool = defaultSpool();
        return {l, {}};
    }
    if (keywordStart.match(text).hasMatch()) return keywordString(text);
    if (postgresStart.match(text).hasMatch()) return {std::nullopt, addressFormAdviceText()};
    l.path = text;
    return {l, {}};
}

LocationParse chooseLocation(const std::optional<QString>& option) {
    if (option) {
        if (option->isEmpty()) return {std::nullopt, noHistoryFileText()};
        return parseLocation(*option);
    }
    return parseLocation(qEnvironmentVariable(kHistoryVariable));
}

}  // namespace kivo::history
