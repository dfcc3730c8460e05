/*
 * POSIX file access for small inputs and whole-file replacement. identityOf and replaceProblem
 * follow symbolic links to find the file a write would reach. readSmallFile checks the kind and
 * size both by name and again on the open descriptor before reading. writeWhole writes a hidden
 * temporary file beside the target, syncs and closes it, renames it over the target and then syncs
 * the folder. The write call goes through writeSome, which takes a test hook from a mutex-guarded
 * global that setSystemWrite replaces.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "files/Files.h"

namespace kivo::files {

namespace {
// Turns an errno value into the system's message, decoded from the local 8-bit encoding.
QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Character and block devices both map to Device.
Identity::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return Identity::Kind::Regular;
    if (S_ISDIR(mode)) return Identity::Kind::Folder;
    if (S_ISFIFO(mode)) return Identity::Kind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return Identity::Kind::Device;
    if (S_ISSOCK(mode)) return Identity::Kind::Socket;
    return Identity::Kind::Other;
}

// The name stays empty, so two existing files compare by device and inode alone.
Identity identityFrom(const struct stat& st) {
    return {.kind = kindOf(st.st_mode),
            .device = static_cast<std::uint64_t>(st.st_dev),
            .inode = static_cast<std::uint64_t>(st.st_ino),
            .name = {}};
}

// writeSome copies the hook under the lock and calls it outside, so a slow hook never blocks
// setSystemWrite.
std::mutex writeMutex;
SystemWrite systemWrite;

qint64 writeSome(int fd, const char* data, qint64 size) {
    SystemWrite write;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        write = systemWrite;
    }
    if (write) return write(fd, data, size);
    return ::write(fd, data, static_cast<size_t>(size));
}

// Where a name's links end: the file a write through it would make.
QString linksFollowed(const QString& path) {
    QString at = QFileInfo(path).absoluteFilePath();
    // Gives up after 40 hops and returns the last target reached, so a link loop ends without
    // error.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(at);
        if (!info.isSymLink()) return at;
        at = info.symLinkTarget();
    }
    return at;
}

// Owns one descriptor and closes it once, either in close() or in the destructor. Copying is
// deleted so two owners never close the same number, and a negative value from a failed open is
// never closed.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it now; the system's reason when the close reports a failure.
    std::optional<QString> close() {
        const int fd = fd_;
        // Cleared before ::close, so the destructor skips it even when that close reports a
        // failure.
        fd_ = -1;
        if (::close(fd) != 0) return reason(errno);
        return std::nullopt;
    }

  private:
    int fd_;
};
}  // namespace

// An existing name yields its own identity. Otherwise the identity is the link-followed target's
// folder plus the target's file name, with kind ToBeMade.
std::optional<Identity> identityOf(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct stat st {};
    if (::stat(native(path).constData(), &st) == 0) return identityFrom(st);
    // Not there yet: its folder and its name (a dangling link: where its target would be made).
    const QFileInfo target(linksFollowed(path));
    if (::stat(native(target.absolutePath()).constData(), &st) != 0) return std::nullopt;
    Identity id = identityFrom(st);
    id.kind = Identity::Kind::ToBeMade;
    id.name = target.fileName();
    return id;
}

// Regular and ToBeMade give an empty string because only other kinds are ever reported as a
// refusal.
QString kindWords(Identity::Kind kind) {
    switch (kind) {
        case Identity::Kind::Folder: return QStringLiteral("a folder");
        case Identity::Kind::Fifo: return QStringLiteral("a FIFO");
        case Identity::Kind::Device: return QStringLiteral("a device");
        case Identity::Kind::Socket: return QStringLiteral("a socket");
        case Identity::Kind::Other: return QStringLiteral("not a file");
        case Identity::Kind::Regular:
        case Identity::Kind::ToBeMade: break;
    }
    return {};
}

// The buffer holds limit + 1 bytes, so a file that grew past the limit after the size checks shows
// up as one extra byte. For example, the default limit reports "larger than 1024 KiB (n bytes)".
SmallRead readSmallFile(const QString& path, qint64 limit) {
    const auto refused = [](const QString& why) { return SmallRead{std::nullopt, why}; };
    const auto notRegular = [&](mode_t mode) {
        return refused("not a regular file (" + kindWords(kindOf(mode)) + ")");
    };
    const auto tooLarge = [&](qint64 size) {
        return refused(QStringLiteral("larger than %1 KiB (%2 bytes)").arg(limit / 1024).arg(size));
    };
    // Judged before it is opened: a FIFO's open would wait for a writer.
    struct stat before {};
    if (::stat(native(path).constData(), &before) != 0) return refused(reason(errno));
    if (!S_ISREG(before.st_mode)) return notRegular(before.st_mode);
    if (before.st_size > limit) return tooLarge(before.st_size);
    // And again once open: the name may have been given to something else meanwhile.
    Descriptor fd(::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return refused(reason(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return refused(reason(errno));
    if (!S_ISREG(opened.st_mode)) return notRegular(opened.st_mode);
    if (opened.st_size > limit) return tooLarge(opened.st_size);
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(limit + 1));
    qint64 got = 0;
    // Reads until end of file or until limit + 1 bytes have arrived, and retries reads interrupted
    // by a signal.
    while (got <= limit) {
        const ssize_t n =
            ::read(fd.get(), bytes.data() + got, static_cast<size_t>(limit + 1 - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(reason(errno));
        if (n == 0) break;
        got += n;
    }
    if (got > limit) return tooLarge(got);  // it grew while being read
    bytes.resize(static_cast<qsizetype>(got));
    return {bytes, {}};
}

// An existing target must be regular and have a write bit and pass access(W_OK). Any stat failure
// other than ENOENT is reported. In every case the link-followed folder must be a writable,
// searchable directory.
std::optional<QString> replaceProblem(const QString& path) {
    struct stat st {};
    const QByteArray name = native(path);
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return "not a regular file (" + kindWords(kindOf(st.st_mode)) + ")";
        // Read-only means kept as it is, even for the administrator.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(name.constData(), W_OK) != 0)
            return reason(EACCES);
    } else if (errno != ENOENT) {
        return reason(errno);
    }
    const QString folder = QFileInfo(linksFollowed(path)).absolutePath();
    if (::stat(native(folder).constData(), &st) != 0) return reason(errno);
    if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
    if (::access(native(folder).constData(), W_OK | X_OK) != 0) return reason(errno);
    return std::nullopt;
}

std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes) {
    // The same checks as replaceProblem, so a refused path leaves nothing behind.
    if (auto why = replaceProblem(path)) return why;
    // The new file is made in the same folder, so the rename replaces the old one in one step.
    const QFileInfo target(linksFollowed(path));
    const QString folder = target.absolutePath();
    struct stat old {};
    const bool existed = ::stat(native(target.absoluteFilePath()).constData(), &old) == 0;

    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = QStringLiteral("%1/.%2.%3.%4.tmp")
                   .arg(folder, target.fileName())
                   .arg(::getpid())
                   .arg(attempt);
        // 0600 keeps the new content private until fchmod copies the old mode. A new file gets
        // 0666 less the umask.
        fd = ::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    existed ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return reason(errno);
    }
    if (fd < 0) return reason(EEXIST);
    Descriptor file(fd);
    const auto failed = [&](int error) -> std::optional<QString> {
        ::unlink(native(temp).constData());
        return reason(error);
    };
    // The old file's owner, where this process may give it (the administrator saving someone's
    // file), and its mode, not the umask's.
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        [[maybe_unused]] const int owned = ::fchown(file.get(), old.st_uid, old.st_gid);
    }
    if (existed && ::fchmod(file.get(), old.st_mode & 07777) != 0) return failed(errno);
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const qint64 n = writeSome(file.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is treated as ENOSPC so the loop cannot spin. Every failure
        // removes the temporary file.
        if (n <= 0) return failed(n < 0 ? errno : ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(file.get()) != 0) return failed(errno);
    // The temporary file is removed here as well, with the close's own message returned.
    if (auto why = file.close()) {
        ::unlink(native(temp).constData());
        return why;
    }
    if (::rename(native(temp).constData(), native(target.absoluteFilePath()).constData()) != 0)
        return failed(errno);
    // The rename itself kept on the disk.
    Descriptor dir(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder is synced only if it could be opened. EINVAL, returned where a folder cannot be
    // synced, still counts as success.
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) return reason(errno);
    return std::nullopt;
}

// An empty function makes writeSome fall back to ::write.
void setSystemWrite(SystemWrite write) {
    std::lock_guard<std::mutex> lock(writeMutex);
    systemWrite = std::move(write);
}

}  // namespace kivo::files
