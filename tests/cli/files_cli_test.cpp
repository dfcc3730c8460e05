#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

#include "../unit/flash_files.h"
#include "InProcess.h"
#include "files/Files.h"

using namespace kivo;

namespace {
const QByteArray kProfile =
    R"({"interface": 6, "ppd": 25, "pulse": "slow", "bezel": "on", "security": "high",
        "way": "one", "bills": [1, 2, 5]})";

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
}

// A folder of inputs, each under a second name too (a hard link, a symbolic link), a procedure
// that names a firmware file and a profile, and things that are not regular files.
struct Inputs {
    Inputs() {
        test::writeFile(dir.path(), "fw.bin", test::firmwareBytes());
        test::writeFile(dir.path(), "prof.json", kProfile);
        test::writeFile(dir.path(), "p.json", kProfile);
        test::writeFile(dir.path(), "line.json", R"({"procedure": "line", "steps": [
            {"do": "flash", "file": "fw.bin"}, {"do": "config", "profile": "p.json"}]})");
        test::writeFile(dir.path(), "readonly.json", kProfile);
        ::chmod(native(at("readonly.json")).constData(), 0444);
        ::link(native(at("fw.bin")).constData(), native(at("same.bin")).constData());
        QFile::link(at("prof.json"), at("link.json"));
        ::mkfifo(native(at("fifo")).constData(), 0644);
        QDir(dir.path()).mkdir("folder");
        QFile big(at("big.json"));  // a profile padded with 200 MB of blanks (sparse)
        if (big.open(QIODevice::WriteOnly)) {
            big.write(kProfile);
            big.resize(200 * 1024 * 1024);
        }
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            if (name != "big.json") before[name] = contents(at(name));
    }
    QString at(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    std::map<QString, QByteArray> before;
};
}  // namespace

// An output that is an input under another name, two outputs that are one file, a saved profile
// that is not a regular file and a profile or procedure that is not a small regular file: each is
// refused (exit 2) before anything is opened or sent, naming both files, and every input keeps
// its bytes.
TEST(CliFiles, OutputsThatAreInputsAndInputsThatAreNotFilesAreRefusedFirst) {
    Inputs in;
    const auto at = [&in](const char* name) { return in.at(QString::fromLatin1(name)); };
    const struct {
        QStringList words;
        QString says;
    } rows[] = {
        {{"--trace", at("same.bin"), "flash", at("fw.bin")},
         "the output file --trace \"" + at("same.bin") + "\" is the input file \"" + at("fw.bin") +
             "\""},
        {{"--record", at("same.bin"), "flash", at("fw.bin")},
         "the output file --record \"" + at("same.bin") + "\" is the input file"},
        {{"--history", at("same.bin"), "flash", at("fw.bin")},
         "the history file \"" + at("same.bin") + "\" is the input file"},
        {{"--trace", at("prof.json"), "config", "send", "--profile", at("prof.json")},
         "the output file --trace \"" + at("prof.json") + "\" is the input file"},
        {{"--trace", at("link.json"), "config", "send", "--profile", at("prof.json")},
         "the output file --trace \"" + at("link.json") + "\" is the input file"},
        {{"--record", at("p.json"), "run", at("line.json")},
         "the output file --record \"" + at("p.json") + "\" is the input file \"" + at("p.json") +
             "\""},
        {{"--record", at("same.bin"), "run", at("line.json")},
         "the output file --record \"" + at("same.bin") + "\" is the input file \"" + at("fw.bin") +
             "\""},
        {{"--trace", at("line.json"), "run", at("line.json")},
         "the output file --trace \"" + at("line.json") + "\" is the input file"},
        {{"--record", at("r.json"), "config", "read", "--save", at("r.json")},
         "the output file --record \"" + at("r.json") + "\" is the output file --save \"" +
             at("r.json") + "\""},
        {{"--record", at("prof.json"), "config", "read", "--save", at("link.json")},
         "the output file --record \"" + at("prof.json") + "\" is the output file --save \"" +
             at("link.json") + "\""},
        {{"config", "read", "--save", at("fifo")},
         "the profile \"" + at("fifo") + "\" cannot be written: not a regular file (a FIFO)"},
        {{"config", "read", "--save", at("folder")},
         "the profile \"" + at("folder") + "\" cannot be written: not a regular file (a folder)"},
        {{"config", "read", "--save", at("readonly.json")},
         "the profile \"" + at("readonly.json") + "\" cannot be written: Permission denied"},
        {{"config", "send", "--profile", "/dev/zero"},
         "cannot read /dev/zero: not a regular file (a device)"},
        {{"config", "send", "--profile", at("fifo")},
         "cannot read " + at("fifo") + ": not a regular file (a FIFO)"},
        {{"config", "send", "--profile", at("big.json")},
         "cannot read " + at("big.json") + ": larger than 1024 KiB"},
        {{"run", at("fifo")}, "cannot read " + at("fifo") + ": not a regular file (a FIFO)"},
        {{"config", "send", "--profile", at("folder")}, "not a regular file (a folder)"},
    };
    test::InProcessCli cli;
    for (const auto& row : rows) {
        const QStringList words = QStringList{"--port", "A"} + row.words;
        const std::string where = words.join(' ').toStdString();
        cli.opened = 0;
        cli.writes = 0;
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(cli.run(words), 2) << where;
        const qint64 us = took.nsecsElapsed() / 1000;
        EXPECT_TRUE(cli.err.text.contains(row.says))
            << where << "\n said: " << cli.err.text.toStdString();
        EXPECT_EQ(cli.opened, 0) << where;
        EXPECT_EQ(cli.writes, 0) << where;
        std::cout << "refused in " << us << " us: " << where << '\n';
    }
    for (const auto& [name, bytes] : in.before)
        EXPECT_EQ(contents(in.at(name)), bytes) << name.toStdString();
    EXPECT_FALSE(QFile::exists(at("r.json")));
    struct stat fifo {};
    EXPECT_EQ(::stat(native(at("fifo")).constData(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
}

// One output for each port: FILE.N for the Nth; a name that two outputs share is still refused.
TEST(CliFiles, EachPortsOutputIsComparedWithTheOthers) {
    QTemporaryDir dir;
    test::InProcessCli cli;
    const QString trace = dir.filePath("t");
    EXPECT_EQ(cli.run({"--port", "A", "--port", "B", "--trace", trace, "--record", trace + ".2",
                       "status"}),
              2);
    EXPECT_TRUE(cli.err.text.contains("the output file --record \"" + trace +
                                      ".2\" is the output file --trace \"" + trace + ".2\""))
        << cli.err.text.toStdString();
    EXPECT_EQ(cli.opened, 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// A profile that cannot be written whole (a full disk) leaves the old file byte for byte: the
// reading stands, the file is named with the system's reason, and the exit is 1.
TEST(CliFiles, AFullDiskLeavesTheSavedProfileAsItWas) {
    QTemporaryDir dir;
    const QByteArray old = "{\"kept\": true}\n";
    const QString keep = test::writeFile(dir.path(), "keep.json", old);
    test::InProcessCli cli;
    files::setSystemWrite([](int, const char*, qint64) -> qint64 {
        errno = ENOSPC;
        return -1;
    });
    const int status = cli.run({"--port", "A", "config", "read", "--save", keep});
    files::setSystemWrite({});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(cli.err.text.contains("the profile " + keep +
                                      " cannot be written: No space left on device"))
        << cli.err.text.toStdString();
    EXPECT_EQ(contents(keep), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"keep.json"});

    // And written whole once the disk has room.
    EXPECT_EQ(cli.run({"--port", "A", "config", "read", "--save", keep}), 0);
    EXPECT_TRUE(contents(keep).contains("\"interface\""));
}

// The same on a real small file system filled up (needs the right to mount a tmpfs).
TEST(CliFiles, AFullTmpfsLeavesTheSavedProfileAsItWas) {
    QTemporaryDir dir;
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir(dir.path()).mkdir("small"));
    if (::mount("tmpfs", native(small).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const QByteArray old = "{\"kept\": true}\n";
    const QString keep = test::writeFile(small, "keep.json", old);
    {
        QFile fill(small + "/fill");
        if (fill.open(QIODevice::WriteOnly)) {
            const QByteArray block(1024, 'f');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        }
    }
    test::InProcessCli cli;
    EXPECT_EQ(cli.run({"--port", "A", "config", "read", "--save", keep}), 1);
    EXPECT_TRUE(cli.err.text.contains("the profile " + keep +
                                      " cannot be written: No space left on device"))
        << cli.err.text.toStdString();
    EXPECT_EQ(contents(keep), old);
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"fill", "keep.json"}));
    ::umount2(native(small).constData(), MNT_DETACH);
}
