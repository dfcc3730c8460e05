#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace kivo::files {

// What a name leads to once its links are followed: one file under two names has one identity.
struct Identity {
    enum class Kind { Regular, Folder, Fifo, Device, Socket, Other, ToBeMade };
    Kind kind = Kind::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // A file still to be made: its name, the device and inode above being its folder's.
    QString name;
    bool same(const Identity& other) const {
        return device == other.device && inode == other.inode && name == other.name;
    }
};
// Nothing when neither the file nor its folder can be found.
std::optional<Identity> identityOf(const QString& path);
// "a folder", "a FIFO", "a device", ...; empty for a regular file or one to be made.
QString kindWords(Identity::Kind kind);

// A small input (a profile, a procedure), read only from a regular file of at most `limit` bytes;
// anything else is refused before it is read, so a FIFO or a device never blocks or floods.
constexpr qint64 kSmallFileLimit = 1024 * 1024;
struct [[nodiscard]] SmallRead {
    std::optional<QByteArray> bytes;
    QString problem;  // when there are no bytes: "not a regular file (a FIFO)", the system's reason
    explicit operator bool() const { return bytes.has_value(); }
};
SmallRead readSmallFile(const QString& path, qint64 limit = kSmallFileLimit);

// Why `path` cannot be replaced by a new whole file (not a regular file, read-only, a folder
// that is not there or cannot be written); nothing when it can be tried.
std::optional<QString> replaceProblem(const QString& path);

// Replaces (or makes) the file with `bytes`, whole or not at all: a new file beside it, every
// write, the flush to the disk and the close checked, then renamed over it; the old file keeps
// its mode and, on any failure, every byte. The system's reason when it cannot be written.
[[nodiscard]] std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes);

// For tests: the call that writes to a file descriptor (as ::write, setting errno when it returns
// -1); empty restores the system's.
using SystemWrite = std::function<qint64(int fd, const char* data, qint64 size)>;
void setSystemWrite(SystemWrite write);

}  // namespace kivo::files
