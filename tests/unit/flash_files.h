#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

namespace kivo::test {

constexpr int kFileLength = 64286;  // 1,366 + 121 x 520
constexpr int kHead = 1366;
constexpr int kBlock = 520;

// A firmware file whose bytes differ from offset to offset, so a byte taken from the wrong place
// shows.
inline QByteArray firmwareBytes(int size = kFileLength) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 8) * 7 + 3) & 0xFF);
    return bytes;
}

inline QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}

// The flash image the file stands for, by the block-to-address map; 0xFF where nothing goes.
inline std::vector<std::uint8_t> expectedImage(const QByteArray& file) {
    std::vector<std::uint8_t> image(65536, 0xFF);
    for (int b = 0; b < 120; ++b) {
        const int base = b <= 116 ? 0xF800 - 0x200 * b
                                  : (b == 117   ? 0xFE00
                                     : b == 118 ? 0xFC00
                                                : 0xFA00);
        for (int k = 0; k < 512; ++k)
            image[base + k] = static_cast<std::uint8_t>(
                ~static_cast<std::uint8_t>(file[kHead + kBlock * b + 8 + k]));
    }
    return image;
}

}  // namespace kivo::test
