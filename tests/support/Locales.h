#pragma once

#include "i18n/Locale.h"

namespace parlora::test {

// Pins the system language to English for one test, so texts can be compared.
struct EnglishSystem {
    EnglishSystem() { setSystemLanguageOverride(QStringLiteral("en-US")); }
    ~EnglishSystem() { setSystemLanguageOverride(QString()); }
};

} // namespace parlora::test
