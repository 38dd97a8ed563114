#pragma once

#include "i18n/Locale.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace parlora {

// The bilingual dictionary: key, English text, Turkish text. Immutable once loaded.
class Dictionary {
public:
    struct Entry {
        QString en; // null when the key has no English text
        QString tr; // null when the key has no Turkish text
    };

    // Parses the TSV form (header "key\ten\ttr"; "\n", "\t" and "\\" escaped in cells).
    // Malformed rows are skipped with a warning.
    static Dictionary fromTsv(const QByteArray& tsv, const QByteArray& parameterisedList = {});

    // The dictionary compiled into the program.
    static const Dictionary& builtIn();

    const Entry* find(const QString& key) const;
    // The entry text for `locale`, falling back to Turkish; null when neither has it.
    QString lookup(Locale locale, const QString& key) const;
    bool isParameterised(const QString& key) const { return parameterised_.contains(key); }

    const QStringList& keys() const { return order_; }
    int size() const { return int(order_.size()); }
    int duplicateRows() const { return duplicates_; }

private:
    QHash<QString, Entry> entries_;
    QStringList order_;
    QSet<QString> parameterised_;
    int duplicates_ = 0;
};

} // namespace parlora
