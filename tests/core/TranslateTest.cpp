/*
 * Checks how a locale is picked from a preference string and the system language, how the current
 * locale follows an injected preference source, and how translation falls back and fills
 * placeholders. The locale tests set global hooks, the preference source and the system-language
 * override. They clear both before returning so that later tests see the defaults again.
 */
#include "i18n/Dictionary.h"
#include "i18n/Locale.h"
#include "i18n/Translate.h"

#include <gtest/gtest.h>

using namespace parlora;

TEST(Locale, ResolvesPreferenceAndSystemLanguage) {
    // One row per resolution: the stored preference, the optional system language tag and the
    // locale that must come out.
    struct Case {
        const char* preference;
        const char* system; // nullptr: none
        Locale expected;
    } cases[] = {
        {"system", "en-GB", Locale::En}, {"system", "EN", Locale::En},   {"system", "  en-us ", Locale::En},
        {"system", "de-DE", Locale::Tr}, {"system", nullptr, Locale::Tr}, {"system", "", Locale::Tr},
        {"system", "tr-TR", Locale::Tr}, {"en", "tr-TR", Locale::En},     {"tr", "en-US", Locale::Tr},
    };
    // Read together, the rows show that "system" defers to the system tag, which is trimmed and
    // matched without regard to case. Any "en" tag gives En, while any other tag, or a missing or
    // empty one, gives Tr. An explicit "en" or "tr" wins over the system tag.
    for (const auto& c : cases)
        EXPECT_EQ(resolveLocale(c.preference, c.system ? QString::fromUtf8(c.system) : QString()), c.expected)
            << c.preference << " / " << (c.system ? c.system : "(none)");
    EXPECT_EQ(localeTag(Locale::Tr), "tr-TR");
    EXPECT_EQ(localeTag(Locale::En), "en-US");
}

TEST(Locale, CurrentLocaleFollowsPreferenceSource) {
    QString preference = "system";
    // The lambda captures the local by reference, so reassigning preference below changes what
    // currentLocale sees without registering again.
    setLocalePreferenceSource([&] { return preference; });
    setSystemLanguageOverride("en-US");
    EXPECT_EQ(currentLocale(), Locale::En);
    preference = "tr";
    EXPECT_EQ(currentLocale(), Locale::Tr);
    // translate with no explicit locale goes through currentLocale, which is Tr at this point.
    EXPECT_EQ(translate("empty.addServer"), "Sunucu ekle");
    // Clearing the source is required because the lambda still refers to a local that dies when
    // the test ends.
    setLocalePreferenceSource({});
    setSystemLanguageOverride(QString());
}

TEST(Translate, FallsBackToTurkishThenToTheKey) {
    // This key has only a Turkish entry, so an English lookup must return the Turkish text rather
    // than the key.
    const QString turkishOnly = translateIn(Locale::En, "channelSidebar.modal.slowmodeLabel");
    EXPECT_EQ(turkishOnly, Dictionary::builtIn().find("channelSidebar.modal.slowmodeLabel")->tr);
    EXPECT_EQ(translateIn(Locale::En, "no.such.key"), "no.such.key");
    // An unknown key comes back unchanged even when arguments are supplied.
    EXPECT_EQ(translateIn(Locale::Tr, "no.such.key", {{"count", 3}}), "no.such.key");
}

TEST(Translate, PlaceholderDefaults) {
    // Without an argument the name placeholder is filled with nothing, which leaves the leading
    // space. No raw brace may remain.
    const QString typing = translateIn(Locale::En, "typing.one");
    EXPECT_TRUE(typing.startsWith(' ')) << typing.toStdString();
    EXPECT_FALSE(typing.contains('{'));

    // A missing count is treated as 0, so the two calls must give the same text.
    EXPECT_EQ(translateIn(Locale::En, "common.membersCount"), translateIn(Locale::En, "common.membersCount", {{"count", 0}}));
    EXPECT_TRUE(translateIn(Locale::En, "common.membersCount").contains('0'));
    EXPECT_EQ(translateIn(Locale::En, "common.membersCount", {{"count", 12}}), "12 members");

    // A missing max shows as "unlimited". In Turkish, a max of 0 also shows as the unlimited
    // wording.
    EXPECT_TRUE(translateIn(Locale::En, "serverSettings.invites.uses", {{"used", 3}}).endsWith("3 / unlimited"));
    EXPECT_TRUE(translateIn(Locale::En, "serverSettings.invites.uses", {{"used", 3}, {"max", 10}}).endsWith("3 / 10"));
    EXPECT_TRUE(translateIn(Locale::Tr, "serverSettings.invites.uses", {{"used", 3}, {"max", 0}}).endsWith("3 / sınırsız"));

    // Without an actor the headline uses a generic subject; with one, that name replaces it.
    EXPECT_EQ(translateIn(Locale::En, "notifications.headline.tag"), "Someone mentioned you");
    EXPECT_TRUE(translateIn(Locale::Tr, "notifications.headline.tag").startsWith("Birisi"));
    EXPECT_EQ(translateIn(Locale::En, "notifications.headline.tag", {{"actor", "Ada"}}), "Ada mentioned you");

    EXPECT_EQ(translateIn(Locale::En, "app.updater.installingTitle"), "Updating Parlora");
    // Passing a version appends " · v" and the version to the title.
    EXPECT_EQ(translateIn(Locale::En, "app.updater.installingTitle", {{"version", "0.2.0"}}), "Updating Parlora · v0.2.0");

    // A plain entry: a missing value leaves nothing behind, a number is written as a number.
    EXPECT_EQ(translateIn(Locale::En, "errors.api.common.rate_limited", {{"retryAfterSeconds", 5}}),
              "You are going too fast. Try again in 5 seconds.");
    // With no value the placeholder vanishes, and the spaces on both sides remain, giving two
    // spaces before "seconds".
    EXPECT_EQ(translateIn(Locale::En, "errors.api.common.rate_limited"), "You are going too fast. Try again in  seconds.");
}
