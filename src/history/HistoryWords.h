#pragma once
#include <QString>
#include <QStringList>

namespace kivo::history {

// The history's words: its problems and notices as the command line and the window show them.
// Lower case, no trailing stop; a problem is named with its history by namedProblemText().

// "history FILE-OR-ADDRESS: problem"
QString namedProblemText(const QString& where, const QString& problem);
// What stands for a password found in a server's message.
QString hiddenPasswordText();

// Opening and writing.
QString folderNotMadeText(const QString& folder);
QString driverMissingText(const QString& driver);
QString noTimeToConnectText();
QString laterSchemaText(int found, int known);
QString cannotReadText(const QString& path, const QString& problem);
QString cannotWriteText(const QString& path, const QString& problem);
// Added to a write's problem: where the entries wait, or why they cannot.
QString entriesWaitText(const QString& spool);
QString entriesCannotWaitText(const QString& spool, const QString& problem);
QString writerEndedText(const QString& where);

// Reading.
QString noHistoryKeptText();
QString noTableOfEntriesText();
QString notAHistoryText(const QString& reason);
QString damagedText(const QString& reason);

// The spool.
QString spoolDamagedText(const QString& check);
QString notASpoolTablesText(const QStringList& tables);
QString notASpoolColumnsText(const QStringList& columns);
QString spoolNotSetAsideText(const QString& path, const QString& wrong);
QString spoolSetAsideText(const QString& path, const QString& wrong, const QString& aside,
                          qsizetype salvaged);

// Where the history is kept.
QString addressFormText();  // postgresql://USER@HOST[:PORT]/DB
// Said after an address shown without its password.
QString passwordAdviceText();
QString keywordStringText(const QString& text);
QString notAnAddressOrFileText(const QString& text);
QString notAnAddressText(const QString& text);
QString addressFormAdviceText();
QString noHistoryFileText();

// The server's connection and statements.
QString givenUpConnectingText();
QString givenUpWaitingText();
QString noAnswerWithinText(qint64 seconds);
QString notConnectedText();
QString noResultText();
// What the server said besides its answers (a notice or a warning), for the person to read.
QString serverNoticeText(const QString& notice);

}  // namespace kivo::history
