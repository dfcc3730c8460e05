#include "files/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

using namespace kivo;
using files::Identity;

namespace {
QByteArray native(const QString& path) { return QFile::encodeName(path); }

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Every name in the folder, hidden ones too: a temporary file left behind would show.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The system's write, failing as a full disk does after `allowed` bytes.
struct FullDisk {
    explicit FullDisk(qint64 allowed) {
        files::setSystemWrite([this, allowed](int fd, const char* data, qint64 size) -> qint64 {
            if (written >= allowed) {
                errno = ENOSPC;
                return -1;
            }
            const qint64 n =
                ::write(fd, data, static_cast<size_t>(std::min(size, allowed - written)));
            if (n > 0) written += n;
            return n;
        });
    }
    ~FullDisk() { files::setSystemWrite({}); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    qint64 written = 0;
};
}  // namespace

// One file under any of its names has one identity; a file still to be made is its folder and
// its name, however the path is spelled.
TEST(Files, OneFileUnderTwoNamesHasOneIdentity) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bin"), other = dir.filePath("other.bin");
    put(a, "firmware");
    put(other, "firmware");
    ASSERT_EQ(::link(native(a).constData(), native(dir.filePath("hard.bin")).constData()), 0);
    ASSERT_TRUE(QFile::link(a, dir.filePath("soft.bin")));
    ASSERT_TRUE(QFile::link(dir.filePath("new.json"), dir.filePath("dangling.json")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const struct {
        QString first, second;
        bool same;
    } rows[] = {
        {a, a, true},
        {a, dir.path() + "/./a.bin", true},
        {a, dir.path() + "/sub/../a.bin", true},
        {a, dir.filePath("hard.bin"), true},
        {a, dir.filePath("soft.bin"), true},
        {a, other, false},
        {dir.filePath("new.json"), dir.path() + "/./new.json", true},
        {dir.filePath("new.json"), dir.filePath("dangling.json"), true},
        {dir.filePath("new.json"), dir.filePath("new2.json"), false},
    };
    for (const auto& row : rows) {
        const auto first = files::identityOf(row.first), second = files::identityOf(row.second);
        ASSERT_TRUE(first && second) << row.first.toStdString();
        EXPECT_EQ(first->same(*second), row.same)
            << row.first.toStdString() << " / " << row.second.toStdString();
    }
    EXPECT_EQ(files::identityOf(a)->kind, Identity::Kind::Regular);
    EXPECT_EQ(files::identityOf(dir.filePath("new.json"))->kind, Identity::Kind::ToBeMade);
    EXPECT_FALSE(files::identityOf(dir.filePath("no/such/folder/x")));
}

// A small input is read only from a regular file within the bound; anything else is refused
// before it is read, at once (a FIFO without a writer, an endless device).
TEST(Files, ASmallFileIsReadOnlyFromARegularFileWithinTheBound) {
    QTemporaryDir dir;
    put(dir.filePath("small.json"), "{}");
    put(dir.filePath("empty.json"), "");
    put(dir.filePath("limit.json"), QByteArray(files::kSmallFileLimit, ' '));
    QFile big(dir.filePath("big.json"));  // sparse: no disk is filled
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(200 * 1024 * 1024));
    big.close();
    ASSERT_EQ(::mkfifo(native(dir.filePath("fifo")).constData(), 0644), 0);
    const struct {
        QString path;
        std::optional<qsizetype> size;
        const char* problem;
    } rows[] = {
        {dir.filePath("small.json"), 2, ""},
        {dir.filePath("empty.json"), 0, ""},
        {dir.filePath("limit.json"), files::kSmallFileLimit, ""},
        {dir.filePath("big.json"), {}, "larger than 1024 KiB (209715200 bytes)"},
        {dir.filePath("fifo"), {}, "not a regular file (a FIFO)"},
        {dir.path(), {}, "not a regular file (a folder)"},
        {"/dev/zero", {}, "not a regular file (a device)"},
        {dir.filePath("missing.json"), {}, "No such file or directory"},
    };
    for (const auto& row : rows) {
        QElapsedTimer took;
        took.start();
        const files::SmallRead read = files::readSmallFile(row.path);
        const qint64 ms = took.elapsed();
        if (row.size) {
            ASSERT_TRUE(read) << row.path.toStdString() << ": " << read.problem.toStdString();
            EXPECT_EQ(read.bytes->size(), *row.size);
        } else {
            EXPECT_FALSE(read) << row.path.toStdString();
            EXPECT_EQ(read.problem, row.problem) << row.path.toStdString();
            std::cout << "refused " << row.path.toStdString() << " in " << ms << " ms\n";
        }
    }
}

// A replaced file is whole: the new bytes, the old file's mode; a link is followed to its file.
TEST(Files, AWholeWriteReplacesTheFileKeepingItsMode) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.json");
    put(kept, "old");
    ASSERT_EQ(::chmod(native(kept).constData(), 0640), 0);
    EXPECT_EQ(files::writeWhole(kept, "new bytes\n"), std::nullopt);
    EXPECT_EQ(contents(kept), "new bytes\n");
    EXPECT_EQ(modeOf(kept) & 07777, 0640u);

    const QString made = dir.filePath("made.json");
    EXPECT_EQ(files::writeWhole(made, "made"), std::nullopt);
    EXPECT_EQ(contents(made), "made");

    ASSERT_TRUE(QFile::link(kept, dir.filePath("link.json")));
    EXPECT_EQ(files::writeWhole(dir.filePath("link.json"), "through the link"), std::nullopt);
    EXPECT_EQ(contents(kept), "through the link");
    EXPECT_TRUE(QFileInfo(dir.filePath("link.json")).isSymLink());
    EXPECT_EQ(namesIn(dir.path()), QStringList({"kept.json", "link.json", "made.json"}));
}

// What is not a regular file, or is read-only, is not replaced; a failing write (a full disk)
// leaves the old file byte for byte and no temporary file behind.
TEST(Files, AFailedWriteLeavesTheOldFileByteForByte) {
    QTemporaryDir dir;
    const QByteArray old = "{\"old\": true}\n";
    const QString kept = dir.filePath("kept.json"), readOnly = dir.filePath("readonly.json");
    put(kept, old);
    put(readOnly, old);
    ASSERT_EQ(::chmod(native(readOnly).constData(), 0444), 0);
    ASSERT_EQ(::mkfifo(native(dir.filePath("fifo")).constData(), 0644), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const QByteArray large(64 * 1024, 'x');
    const struct {
        const char* name;
        qint64 diskRoom;  // bytes the disk takes before it is full; -1: no limit
        const char* reason;
    } rows[] = {
        {"kept.json", 0, "No space left on device"},
        {"kept.json", 4096, "No space left on device"},
        {"readonly.json", -1, "Permission denied"},
        {"fifo", -1, "not a regular file (a FIFO)"},
        {"folder", -1, "not a regular file (a folder)"},
        {"no/such/folder/x.json", -1, "No such file or directory"},
    };
    for (const auto& row : rows) {
        std::optional<FullDisk> full;
        if (row.diskRoom >= 0) full.emplace(row.diskRoom);
        EXPECT_EQ(files::writeWhole(dir.filePath(row.name), large), QString(row.reason))
            << row.name;
        EXPECT_EQ(files::replaceProblem(dir.filePath(row.name)).has_value(), row.diskRoom < 0)
            << row.name;
    }
    EXPECT_EQ(contents(kept), old);
    EXPECT_EQ(contents(readOnly), old);
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.filePath("fifo"))));
    EXPECT_EQ(namesIn(dir.path()), QStringList({"fifo", "folder", "kept.json", "readonly.json"}));
}

// The same on a real full file system: a small tmpfs filled up (needs the right to mount).
TEST(Files, AFullFileSystemLeavesTheOldFileByteForByte) {
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("small");
    ASSERT_TRUE(QDir(dir.path()).mkdir("small"));
    if (::mount("tmpfs", native(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const QString kept = mountPoint + "/keep.json";
    const QByteArray old = "{\"old\": true}\n";
    put(kept, old);
    {
        QFile fill(mountPoint + "/fill");  // until the disk is full
        if (fill.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'f');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        }
    }
    const std::optional<QString> why = files::writeWhole(kept, QByteArray(16 * 1024, 'n'));
    EXPECT_EQ(why, QString("No space left on device"));
    EXPECT_EQ(contents(kept), old);
    EXPECT_EQ(namesIn(mountPoint), QStringList({"fill", "keep.json"}));
    ::umount2(native(mountPoint).constData(), MNT_DETACH);
}
