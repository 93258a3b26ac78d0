/*
 * Reads the two text files of a pack into maps. ReadPack runs ParseLines over strings.txt and then
 * ui.txt, each with a callback that stores one entry or returns a reason to refuse it. The first
 * reason ends the reading and becomes the error "path:line: reason", so a caller gets a complete
 * set or none.
 */
#include "ui/packs/pack_file.h"

#include <QFile>

namespace vz::ui {
namespace {

bool Unescape(const QByteArray& raw, QByteArray& out) {
    out.clear();
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none and
        // fails.
        if (++i == raw.size()) return false;
        switch (raw[i]) {
            case 'n':
                out.append('\n');
                break;
            case 'r':
                out.append('\r');
                break;
            case 't':
                out.append('\t');
                break;
            case '\\':
                out.append('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

std::optional<int> NumberKey(const QByteArray& key) {
    // Five digits give at most 99999, so the sum below cannot overflow; the last test then cuts at
    // 65535. Leading zeros are allowed, so "007" and "7" are the same number.
    if (key.isEmpty() || key.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

// Calls add(key, text) for every entry line; false with *error on the first bad line.
template <typename Add>
bool ParseLines(const QString& path, Add add, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = path + QStringLiteral(": cannot be read");
        return false;
    }
    QByteArray data = file.readAll();
    // A UTF-8 byte order mark would otherwise become part of the first key or hide a leading '#'.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    int lineNo = 0;
    for (QByteArray line : data.split('\n')) {
        ++lineNo;
        // Files with CRLF line ends leave a '\r' after the split.
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const qsizetype tab = line.indexOf('\t');
        QByteArray text;
        QString reason;
        // -1 means no tab and 0 an empty key. Only the first tab separates, so the text may be
        // empty or hold further tabs.
        if (tab <= 0) {
            reason = QStringLiteral("expected <key><TAB><text>");
        } else if (!Unescape(line.mid(tab + 1), text)) {
            reason = QStringLiteral("unknown escape");
        } else {
            reason = add(line.left(tab), QString::fromUtf8(text));
        }
        if (!reason.isEmpty()) {
            if (error) *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(reason);
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PackContents> ReadPack(const QString& root, QString* error) {
    PackContents pack;
    const bool stringsOk = ParseLines(
        root + QStringLiteral("/strings.txt"),
        [&](const QByteArray& key, QString text) -> QString {
            const auto id = NumberKey(key);
            if (!id) return QStringLiteral("number outside 0..65535");
            // emplace keeps the first entry and reports the second as not inserted.
            if (!pack.strings.emplace(*id, std::move(text)).second) {
                return QStringLiteral("number given twice");
            }
            return {};
        },
        error);
    if (!stringsOk) return std::nullopt;
    const bool uiOk = ParseLines(
        root + QStringLiteral("/ui.txt"),
        [&](const QByteArray& key, QString text) -> QString {
            if (!pack.texts.emplace(key.toStdString(), std::move(text)).second) {
                return QStringLiteral("key given twice");
            }
            return {};
        },
        error);
    if (!uiOk) return std::nullopt;
    return pack;
}

}  // namespace vz::ui
