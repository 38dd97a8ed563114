/*
 * Loads the bilingual dictionary from TSV text and serves lookups by key. fromTsv() parses each
 * row into entries_, keeps keys in first-seen order in order_, counts repeated keys, and reads a
 * second newline-separated list of parameterised keys. builtIn() builds one shared instance from
 * the program's resources on first use.
 */
#include "i18n/Dictionary.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcI18n, "parlora.i18n")

namespace parlora {
namespace {

// A backslash followed by n or t becomes a newline or tab; any other escaped character is kept
// literally, so two backslashes give one. A trailing lone backslash is kept as is.
QString unescapeCell(QStringView cell) {
    QString out;
    out.reserve(cell.size());
    for (qsizetype i = 0; i < cell.size(); ++i) {
        const QChar c = cell[i];
        if (c == QLatin1Char('\\') && i + 1 < cell.size()) {
            const QChar n = cell[++i];
            if (n == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (n == QLatin1Char('t'))
                out += QLatin1Char('\t');
            else
                out += n;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray readResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcI18n) << "[i18n] dictionary resource missing:" << path;
        // An empty result makes fromTsv() produce an empty dictionary or parameterised set rather
        // than fail.
        return {};
    }
    return f.readAll();
}

} // namespace

Dictionary Dictionary::fromTsv(const QByteArray& tsv, const QByteArray& parameterisedList) {
    Dictionary dict;
    const QString text = QString::fromUtf8(tsv);
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    bool header = true;
    for (auto line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // Only the first non-empty line may be a header, and it is skipped only when it begins
        // with "key" and a tab; otherwise it is parsed as data.
        if (header) {
            header = false;
            if (line.startsWith(QLatin1String("key\t")))
                continue;
        }
        const auto cells = line.split(QLatin1Char('\t'));
        // Cells past the third are ignored.
        if (cells.size() < 3 || cells[0].isEmpty()) {
            qCWarning(lcI18n) << "[i18n] skipping malformed dictionary row:" << line.left(60).toString();
            continue;
        }
        const QString key = cells[0].toString();
        Entry e;
        // An empty cell leaves the text null, which lookup() reads as missing rather than as an
        // empty translation.
        if (!cells[1].isEmpty())
            e.en = unescapeCell(cells[1]);
        if (!cells[2].isEmpty())
            e.tr = unescapeCell(cells[2]);
        // A repeated key overwrites the earlier entry but keeps its original position in order_.
        if (dict.entries_.contains(key))
            ++dict.duplicates_;
        else
            dict.order_ << key;
        dict.entries_.insert(key, e);
    }
    for (const auto& line : QString::fromUtf8(parameterisedList).split(QLatin1Char('\n'))) {
        const QString key = line.trimmed();
        // Blank lines and lines starting with '#' are not keys.
        if (!key.isEmpty() && !key.startsWith(QLatin1Char('#')))
            dict.parameterised_.insert(key);
    }
    return dict;
}

const Dictionary& Dictionary::builtIn() {
    // A function-local static, so the resources are read and parsed once, on the first call.
    static const Dictionary dict = fromTsv(readResource(QStringLiteral(":/parlora/i18n/dictionary.tsv")),
                                           readResource(QStringLiteral(":/parlora/i18n/parameterised.txt")));
    return dict;
}

const Dictionary::Entry* Dictionary::find(const QString& key) const {
    const auto it = entries_.constFind(key);
    return it == entries_.cend() ? nullptr : &it.value();
}

QString Dictionary::lookup(Locale locale, const QString& key) const {
    const Entry* e = find(key);
    if (!e)
        return {};
    // An English lookup falls back to Turkish when the English text is null; a Turkish lookup
    // never uses English.
    if (locale == Locale::En && !e->en.isNull())
        return e->en;
    return e->tr;
}

} // namespace parlora
