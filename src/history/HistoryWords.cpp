/*
 * Builds the history's problem and notice sentences, each from a fixed lower-case template filled
 * in with QString::arg, so every caller words the same case the same way.
 */
#include "history/HistoryWords.h"

namespace kivo::history {

// The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside the file name or address is
// not filled again: "a.db" and "locked" give "history a.db: locked".
QString namedProblemText(const QString& where, const QString& problem) {
    return QStringLiteral("history %1: %2").arg(where, problem);
}

QString hiddenPasswordText() { return QStringLiteral("***"); }

QString folderNotMadeText(const QString& folder) {
    return QStringLiteral("cannot make the folder %1").arg(folder);
}

QString driverMissingText(const QString& driver) {
    return QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver);
}

QString noTimeToConnectText() { return QStringLiteral("no time left to reach the server"); }

// Chained arg() calls each fill the lowest placeholder left: found 2, known 1 gives "... (schema
// 2, this one knows 1)".
QString laterSchemaText(int found, int known) {
    return QStringLiteral("written by a later version of the tool (schema %1, this one knows %2)")
        .arg(found)
        .arg(known);
}

QString cannotReadText(const QString& path, const QString& problem) {
    return QStringLiteral("cannot read %1: %2").arg(path, problem);
}

QString cannotWriteText(const QString& path, const QString& problem) {
    return QStringLiteral("cannot write %1: %2").arg(path, problem);
}

// Opens with "; " because it is appended to a write's problem, giving for example "cannot write
// a.db: locked; the entries wait in a.spool".
QString entriesWaitText(const QString& spool) {
    return QStringLiteral("; the entries wait in %1").arg(spool);
}

QString entriesCannotWaitText(const QString& spool, const QString& problem) {
    return QStringLiteral("; the entries cannot wait in %1 either: %2").arg(spool, problem);
}

QString writerEndedText(const QString& where) {
    return QStringLiteral("history %1: the writer has ended").arg(where);
}

QString noHistoryKeptText() { return QStringLiteral("no history is kept"); }

QString noTableOfEntriesText() {
    return QStringLiteral("not a kivo history (no table of entries)");
}

QString notAHistoryText(const QString& reason) {
    return QStringLiteral("not a kivo history (%1)").arg(reason);
}

QString damagedText(const QString& reason) { return QStringLiteral("damaged (%1)").arg(reason); }

// Joined with + rather than arg(), so the check's text goes in unchanged.
QString spoolDamagedText(const QString& check) { return QStringLiteral("damaged: ") + check; }

// An empty list leaves nothing between "tables " and the closing bracket.
QString notASpoolTablesText(const QStringList& tables) {
    return QStringLiteral("not a history spool (tables %1)").arg(tables.join(", "));
}

QString notASpoolColumnsText(const QStringList& columns) {
    return QStringLiteral("not a history spool (columns %1)").arg(columns.join(", "));
}

QString spoolNotSetAsideText(const QString& path, const QString& wrong) {
    return QStringLiteral("%1 is %2 and cannot be set aside").arg(path, wrong);
}

// The first arg() fills %1 to %3 from the strings, and the second fills %4 with the count of
// entries taken from the set-aside spool.
QString spoolSetAsideText(const QString& path, const QString& wrong, const QString& aside,
                          qsizetype salvaged) {
    return QStringLiteral("history spool %1: %2; set aside as %3, %4 waiting entries taken from it")
        .arg(path, wrong, aside)
        .arg(salvaged);
}

QString addressFormText() { return QStringLiteral("postgresql://USER@HOST[:PORT]/DB"); }

QString passwordAdviceText() {
    return QStringLiteral(": give the password in PGPASSWORD or ~/.pgpass, not in the address");
}

// %1 appears twice and both take the same text; %2 is the address form from addressFormText().
QString keywordStringText(const QString& text) {
    return QStringLiteral(
               "%1 is a PostgreSQL keyword string: write the server as %2 (or ./%1 for a file so "
               "named)")
        .arg(text, addressFormText());
}

// As with keywordStringText(), the given text fills both %1 places, once as itself and once after
// "./".
QString notAnAddressOrFileText(const QString& text) {
    return QStringLiteral("%1 is not %2, none or a file (write ./%1 for a file so named)")
        .arg(text, addressFormText());
}

QString notAnAddressText(const QString& text) {
    return QStringLiteral("%1 is not %2").arg(text, addressFormText());
}

QString addressFormAdviceText() {
    return QStringLiteral("a server's address is written %1 (./NAME for a file so named)")
        .arg(addressFormText());
}

QString noHistoryFileText() { return QStringLiteral("no history file given"); }

QString givenUpConnectingText() { return QStringLiteral("given up while connecting"); }

QString givenUpWaitingText() { return QStringLiteral("given up while waiting for the server"); }

QString notConnectedText() { return QStringLiteral("not connected to the server"); }

QString noResultText() { return QStringLiteral("the server sent no result"); }

QString serverNoticeText(const QString& notice) {
    return QStringLiteral("the server says: %1").arg(notice);
}

// The count is whole seconds as given: 10 reads "no answer within 10 s".
QString noAnswerWithinText(qint64 seconds) {
    return QStringLiteral("no answer within %1 s").arg(seconds);
}

}  // namespace kivo::history
