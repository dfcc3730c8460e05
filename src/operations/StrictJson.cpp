/*
 * Reads JSON strictly in two passes. QJsonDocument parses the text first, and only when it
 * succeeds does Scanner walk the same bytes again. That second pass refuses a key repeated within
 * one object and records, by path, each number written with a fraction or an exponent. The paths
 * are built with jsonKeyPath and jsonIndexPath, so JsonNumberSpellings is keyed the way callers
 * look values up. jsonEscaped and jsonQuoted write text back into refusals with control characters
 * escaped.
 */
#include "operations/StrictJson.h"

#include <QJsonParseError>
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "protocol/CodeEntry.h"

namespace kivo::visit {

namespace {

// Walks a text QJsonDocument has already taken as JSON, for what it does not keep: which keys
// repeat within one object, and how each number was written. Iterative: nesting costs heap, not
// stack.
class Scanner {
  public:
    explicit Scanner(const QByteArray& text)
        : p_(text.constData()), end_(text.constData() + text.size()) {}

    // The refusal's words, or nothing when the text holds no repeated key.
    std::optional<QString> scan(JsonNumberSpellings& numbers) {
        // A leading UTF-8 byte order mark is stepped over so the scan starts at the first value.
        static constexpr char kBom[] = "\xEF\xBB\xBF";
        if (end_ - p_ >= 3 && std::equal(kBom, kBom + 3, p_)) p_ += 3;
        // Empty at the top level, so a top-level key's path is the bare key.
        QString path;  // where the next value stands
        // Each turn reads one value standing at `path`; the frames in stack_ stand in for
        // recursion.
        for (;;) {
            skipBlanks();
            if (p_ == end_) return malformed();
            const char c = *p_;
            bool closed = false;  // the value ended here (a scalar or an empty container)
            if (c == '{' || c == '[') {
                ++p_;
                // The frame keeps the container's own path, which its keys and indexes are
                // appended to.
                stack_.push_back({c == '{', {}, path, 0});
                skipBlanks();
                // An empty container ("{}" or "[]") is pushed and popped at once and counts as a
                // finished value, so the loop below looks for a comma or a closer next.
                if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
                    ++p_;
                    stack_.pop_back();
                    closed = true;
                } else if (c == '{') {
                    if (auto problem = readKey(path)) return problem;
                } else {
                    // The first element of "bills" stands at "bills[0]".
                    path = jsonIndexPath(stack_.back().path, 0);
                }
            } else if (c == '"') {
                // String values are only skipped; only keys are decoded, since only they are
                // compared.
                if (!skipString()) return malformed();
                closed = true;
            } else if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
                // QJsonDocument takes ".5" too.
                const char* start = p_;
                bool fraction = false;
                // QJsonDocument has already accepted the text, so any run of these characters is
                // one number.
                while (p_ != end_ && (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' ||
                                      *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
                    fraction = fraction || *p_ == '.' || *p_ == 'e' || *p_ == 'E';
                    ++p_;
                }
                // "6.0" at "ppd" records fractions["ppd"] = "6.0"; a plain "6" records nothing,
                // and neither does "-6".
                if (fraction)
                    numbers.fractions.insert(path, QString::fromLatin1(start, p_ - start));
                closed = true;
            } else {
                while (p_ != end_ && *p_ >= 'a' && *p_ <= 'z') ++p_;  // true, false, null
                closed = true;
            }
            // A container that holds something goes back to the top to read its first value, whose
            // path is already set.
            if (!closed) continue;
            // After a value: a comma and the next one, or the ends of the containers it closes.
            for (;;) {
                skipBlanks();
                if (stack_.empty())
                    return p_ == end_ ? std::nullopt : std::optional<QString>(malformed());
                if (p_ == end_) return malformed();
                Frame& frame = stack_.back();
                if (*p_ == ',') {
                    ++p_;
                    if (frame.object) {
                        if (auto problem = readKey(path)) return problem;
                    } else {
                        // The count rises before the path is built: the comma after element 0
                        // makes the next path "...[1]".
                        path = jsonIndexPath(frame.path, ++frame.count);
                    }
                    break;
                }
                if (*p_ != (frame.object ? '}' : ']')) return malformed();
                ++p_;
                stack_.pop_back();
            }
        }
    }

  private:
    struct Frame {
        bool object = false;
        // Per object, so the same key in two sibling objects is no repeat.
        QHash<QString, int> keyLines;  // an object's keys, decoded, and the line of each
        QString path;
        qsizetype count = 0;  // an array's index of the value being read
    };

    QString malformed() const {
        return QStringLiteral("not JSON: unexpected text on line %1").arg(line_);
    }

    // Counts each newline passed, so refusals can name the line.
    void skipBlanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            if (*p_ == '\n') ++line_;
            ++p_;
        }
    }

    // Past a string value, not decoding it.
    bool skipString() {
        ++p_;
        while (p_ != end_ && *p_ != '"') {
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string.
            if (*p_ == '\\' && end_ - p_ > 1) ++p_;
            if (*p_ == '\n') ++line_;
            ++p_;
        }
        if (p_ == end_) return false;
        ++p_;
        return true;
    }

    // A key as it compares: escapes decoded ("p\u0070d" is "ppd").
    std::optional<QString> decodeString() {
        if (p_ == end_ || *p_ != '"') return std::nullopt;
        ++p_;
        QString out;
        // Marks where the bytes not yet appended begin. flush adds that run as UTF-8 before each
        // escape and at the close, so a multi-byte character is never split.
        const char* run = p_;
        const auto flush = [&] {
            if (p_ > run) out += QString::fromUtf8(run, p_ - run);
        };
        while (p_ != end_ && *p_ != '"') {
            if (*p_ != '\\') {
                if (*p_ == '\n') ++line_;
                ++p_;
                continue;
            }
            flush();
            if (end_ - p_ < 2) return std::nullopt;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case 'b': out += QChar(u'\b'); break;
                case 'f': out += QChar(u'\f'); break;
                case 'n': out += QChar(u'\n'); break;
                case 'r': out += QChar(u'\r'); break;
                case 't': out += QChar(u'\t'); break;
                case 'u': {
                    if (end_ - p_ < 4) return std::nullopt;
                    bool ok = false;
                    const char16_t unit =
                        static_cast<char16_t>(QByteArray::fromRawData(p_, 4).toUShort(&ok, 16));
                    if (!ok) return std::nullopt;
                    out += QChar(unit);  // a surrogate pair's halves join in the UTF-16 text
                    p_ += 4;
                    break;
                }
                // Writes the escaped character itself, which for these three is the character
                // meant.
                default: out += QLatin1Char(e); break;  // \" \\ \/
            }
            run = p_;
        }
        if (p_ == end_) return std::nullopt;
        flush();
        ++p_;
        return out;
    }

    // The key of the object being read, refused when the object has it already; `path` becomes
    // where its value stands.
    std::optional<QString> readKey(QString& path) {
        skipBlanks();
        // Taken after the blanks, so it is the line the key itself starts on.
        const int line = line_;
        const std::optional<QString> key = decodeString();
        skipBlanks();
        if (!key || p_ == end_ || *p_ != ':') return malformed();
        ++p_;
        Frame& frame = stack_.back();
        const auto first = frame.keyLines.constFind(*key);
        if (first != frame.keyLines.constEnd())
            return QStringLiteral("duplicate key %1 on line %2 (first on line %3)")
                .arg(jsonQuoted(*key))
                .arg(line)
                .arg(*first);
        frame.keyLines.insert(*key, line);
        path = jsonKeyPath(frame.path, *key);
        return std::nullopt;
    }

    const char* p_;
    const char* end_;
    int line_ = 1;
    std::vector<Frame> stack_;
};

}  // namespace

// ("", "ppd") gives "ppd"; ("steps[1]", "settings") gives "steps[1].settings".
QString jsonKeyPath(const QString& parent, const QString& key) {
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

// ("bills", 2) gives "bills[2]"; an empty parent gives "[2]" for a top-level array.
QString jsonIndexPath(const QString& parent, qsizetype index) {
    return parent + QStringLiteral("[%1]").arg(index);
}

StrictJson readStrictJson(const QByteArray& text) {
    StrictJson read;
    QJsonParseError error{};
    read.document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        read.document = {};
        read.problem = QStringLiteral("not JSON: %1 at character %2")
                           .arg(error.errorString())
                           .arg(error.offset);
        return read;
    }
    // The scan runs only on text QJsonDocument accepted, which is what lets Scanner treat any run
    // of number characters as a number.
    if (auto problem = Scanner(text).scan(read.numbers)) {
        // A refused read keeps only its problem: no document and no recorded numbers.
        read.document = {};
        read.numbers = {};
        read.problem = *problem;
    }
    return read;
}

QString jsonEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
            case u'"': out += QLatin1String("\\\""); break;
            case u'\\': out += QLatin1String("\\\\"); break;
            case u'\b': out += QLatin1String("\\b"); break;
            case u'\f': out += QLatin1String("\\f"); break;
            case u'\n': out += QLatin1String("\\n"); break;
            case u'\r': out += QLatin1String("\\r"); break;
            case u'\t': out += QLatin1String("\\t"); break;
            default:
                if (isControlCharacter(u))
                    out +=
                        QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
                else
                    out += c;
        }
    }
    return out;
}

QString jsonQuoted(const QString& text) {
    return QLatin1Char('"') + jsonEscaped(text) + QLatin1Char('"');
}

}  // namespace kivo::visit
