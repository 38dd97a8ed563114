/*
 * Checks the locale-aware formatting helpers against fixed English and Turkish expectations:
 * relative times, collation, Turkish-aware lower-casing, grouped numbers and dates. Every
 * relative-time call gets the same pinned instant as its "now", so results do not depend on when
 * the tests run. Unparseable input is expected to fall back: to "Just now" for relative time, to
 * the input itself for formatDate, and an empty string stays empty for formatTime.
 */
#include "i18n/Formatters.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace parlora;

namespace {
// Fixed reference instant in UTC, passed as now to every formatRelativeTime call so the
// expectations never drift with the wall clock.
const QDateTime kNow = QDateTime(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc());
// ISO timestamp with milliseconds lying the given number of seconds before kNow; a negative
// argument gives a future time, e.g. ago(-180) is three minutes after kNow and expects "in 3
// minutes".
QString ago(qint64 seconds) { return kNow.addSecs(-seconds).toString(Qt::ISODateWithMs); }
} // namespace

TEST(Formatters, RelativeTime) {
    struct Case {
        QString value;
        Locale locale;
        QString expected;
    } cases[] = {
        {ago(30), Locale::En, "Just now"},
        {ago(90), Locale::En, "1 minute ago"}, // -1.5 rounds toward +infinity
        {ago(150), Locale::En, "2 minutes ago"},
        {ago(23 * 3600 + 40 * 60), Locale::En, "yesterday"},
        {ago(3 * 3600), Locale::En, "3 hours ago"},
        {ago(-3 * 60), Locale::En, "in 3 minutes"},
        {ago(90), Locale::Tr, "1 dakika önce"},
        {ago(23 * 3600 + 40 * 60), Locale::Tr, "dün"},
        {"not a date", Locale::En, "Just now"},
    };
    // The 23 h 40 min case expects "yesterday" while three hours expects "3 hours ago", so day
    // wording is expected somewhere between those two spans in both locales.
    for (const auto& c : cases)
        EXPECT_EQ(formatRelativeTime(c.value, c.locale, kNow), c.expected) << c.value.toStdString();

    // Eight days back the output becomes an absolute date; the expected day number comes from the
    // local-time conversion of that instant, so the check holds in any machine time zone, and only
    // the day and English month abbreviation are checked.
    const QString eightDays = formatRelativeTime(ago(8 * 86400), Locale::En, kNow);
    const QString expectedDay = kNow.addSecs(-8 * 86400).toLocalTime().toString("dd");
    EXPECT_TRUE(eightDays.contains(expectedDay) && eightDays.contains("Dec")) << eightDays.toStdString();
}

// Numeric collation puts "item 9" before "item 10" although "1" < "9" character by character; base
// strength ignores case and the umlaut, and the "accent" sensitivity option makes the umlaut count
// again.
TEST(Formatters, CollationIsNumericAndBaseStrength) {
    EXPECT_LT(compareText("item 9", "item 10", Locale::En), 0);
    EXPECT_EQ(compareText("Ä", "a", Locale::En), 0);
    EXPECT_EQ(compareText("ABC", "abc", Locale::Tr), 0);
    EXPECT_LT(compareText("çay", "dere", Locale::Tr), 0); // ç sorts before d in Turkish
    EXPECT_NE(compareText("Ä", "a", Locale::En, {{"sensitivity", "accent"}}), 0);
}

TEST(Formatters, TurkishLowerCasing) {
    EXPECT_EQ(lowerText("İSTANBUL", Locale::Tr), "istanbul");
    EXPECT_EQ(lowerText("IRMAK", Locale::Tr), "ırmak");
    EXPECT_EQ(lowerText("IRMAK", Locale::En), "irmak");
}

TEST(Formatters, DatesAndNumbers) {
    EXPECT_EQ(formatNumber(1234567, Locale::En), "1,234,567");
    EXPECT_EQ(formatNumber(1234567, Locale::Tr), "1.234.567");
    EXPECT_EQ(formatDate("garbage", {}, Locale::En), "garbage");
    // A noon UTC instant on the fifth stays in March under any zone offset, so the month-name
    // checks hold wherever the tests run.
    const QString value = QDateTime(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc()).toString(Qt::ISODate);
    const QString en = formatDate(value, {}, Locale::En);
    EXPECT_TRUE(en.contains("March") && en.contains("2026")) << en.toStdString();
    const QString tr = formatDate(value, {}, Locale::Tr);
    EXPECT_TRUE(tr.contains("Mart") && tr.contains("2026")) << tr.toStdString();
    EXPECT_FALSE(formatDateTime(value, {}, Locale::En).isEmpty());
    EXPECT_EQ(formatTime("", {}, Locale::En), "");
}
