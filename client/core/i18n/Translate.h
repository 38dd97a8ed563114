#pragma once

#include "i18n/Locale.h"

#include <QString>
#include <QVariantMap>

namespace parlora {

class Dictionary;

// Looks `key` up in `locale` (Turkish as fallback, the key itself as last resort) and
// fills its placeholders from `params`. Placeholders without a value never stay visible.
QString translateIn(Locale locale, const QString& key, const QVariantMap& params = {},
                    const Dictionary* dictionary = nullptr);

// The same in the locale in force at the moment of the call.
QString translate(const QString& key, const QVariantMap& params = {});

} // namespace parlora
