/*
 * Converts between byte strings and QString so that no byte is lost either way. fromBytes walks
 * the bytes, decoding each valid UTF-8 sequence on its own and turning every byte that starts none
 * into one lone surrogate. toBytes is its inverse: it scans for those surrogates, encodes the runs
 * between them as UTF-8 and writes each surrogate back as its byte. localPathsFromUriList pulls
 * local file paths out of a dropped URI list, decoding percent escapes to raw bytes.
 */
#include "app/text_bytes.h"

#include <QList>

namespace qlx::app {
namespace {

// A byte b that starts no valid sequence (always 0x80 or more) becomes U+DC00 + b, in the
// range U+DC80..U+DCFF, as surrogate escaping does.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
std::size_t validSequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so only its lead byte is escaped and
    // the bytes after it are judged on their own.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not valid UTF-8.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

QString fromBytes(std::string_view text) {
    QString result;
    // Each byte yields at most one UTF-16 unit, because a four-byte sequence becomes two units, so
    // this reservation is always enough.
    result.reserve(static_cast<qsizetype>(text.size()));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = validSequenceLength(text, at);
        if (length == 0) {
            // Only bytes of 0x80 or more get here, since ASCII is always valid; for example, 0xFF
            // becomes U+DCFF.
            result.append(QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[at]))));
            ++at;
            continue;
        }
        // Qt only ever sees a sequence that has already been checked, so it has nothing to
        // replace.
        result.append(QString::fromUtf8(text.data() + at, static_cast<qsizetype>(length)));
        at += length;
    }
    return result;
}

std::string toBytes(const QString& text) {
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    qsizetype runStart = 0;
    // Encodes the characters from runStart up to, but not including, `end`.
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            const QByteArray utf8 = text.mid(runStart, end - runStart).toUtf8();
            result.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // The low half of a surrogate pair is a character of its own, not an escaped byte.
        const bool escapedByte =
            unit >= kFirstEscape && unit <= kLastEscape && (i == 0 || !text.at(i - 1).isHighSurrogate());
        if (escapedByte) {
            flushRun(i);
            // Subtracting the base gives back the original byte, 0x80 to 0xFF.
            result += static_cast<char>(unit - kEscapeBase);
            runStart = i + 1;
        }
    }
    // Encodes the tail after the last escape, or the whole text when there was none.
    flushRun(text.size());
    return result;
}

std::vector<std::string> localPathsFromUriList(const QByteArray& uriList) {
    std::vector<std::string> paths;
    for (QByteArray line : uriList.split('\n')) {
        // Trimming also drops the '\r' of lines that end in CRLF.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || !line.startsWith("file://")) {
            continue;
        }
        QByteArray rest = line.mid(7);
        const qsizetype slash = rest.indexOf('/');
        // A URI with no slash after the host has no path and is skipped.
        if (slash < 0) {
            continue;
        }
        const QByteArray host = rest.left(slash);
        if (!host.isEmpty() && host != "localhost") {
            continue;  // a file on another machine
        }
        rest = rest.mid(slash);
        std::string path;
        path.reserve(static_cast<std::size_t>(rest.size()));
        for (qsizetype i = 0; i < rest.size(); ++i) {
            // An escape needs two hex digits after '%'; a malformed or truncated one is copied
            // literally. Decoded bytes may be non-UTF-8 and are kept as they are.
            if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
                path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
                i += 2;
            } else {
                path += rest[i];
            }
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace qlx::app
