/*
 * Builds the fixed list of published agreements: terms of service, privacy policy and optional
 * product update e-mails, each with slug, version, display texts and titled sections of paragraphs
 * and bullets. legalCatalog holds the list in a function-local static, so it is built on the first
 * call and every later call returns the same reference.
 */
#include "legal/LegalCatalog.h"

namespace parlora::service {
namespace {

// Converts the UTF-8 title literal and moves both lists into the section; bullets default to none
// for sections that are only prose.
LegalSection section(const char* title, QStringList paragraphs, QStringList bullets = {}) {
    return {QString::fromUtf8(title), std::move(paragraphs), std::move(bullets)};
}

QList<LegalDocument> buildCatalog() {
    // The version string equals the date part of updatedAt; since acceptance is matched against
    // this exact version text, a changed version no longer matches acceptances of the earlier one.
    LegalDocument terms;
    terms.slug = QStringLiteral("terms-of-service");
    terms.version = QStringLiteral("2025-01-15");
    terms.title = QStringLiteral("Terms of Service");
    terms.eyebrow = QStringLiteral("Using Parlora");
    terms.summary = QStringLiteral("The rules for holding an account, running servers and talking with others.");
    terms.updatedAt = QStringLiteral("2025-01-15T00:00:00.000Z");
    // Marked required, so registration needs this document accepted at exactly this version.
    terms.requiredForRegistration = true;
    terms.sections = {
        section("Your account",
                {QStringLiteral("You need an account to join servers, send messages and talk in voice rooms."),
                 QStringLiteral("Keep your password to yourself. You are responsible for what happens under your "
                                "account until you tell us it was taken over.")},
                {QStringLiteral("One person per account; shared logins are not allowed."),
                 QStringLiteral("Your user name must not impersonate another person or the staff.")}),
        section("Servers and content",
                {QStringLiteral("Server owners set the rules of their communities and may remove members who break "
                                "them. The platform rules below apply everywhere.")},
                {QStringLiteral("No harassment, threats or hate speech."),
                 QStringLiteral("No spam, scams or malicious links."),
                 QStringLiteral("Only share files you have the right to share.")}),
        section("Restrictions",
                {QStringLiteral("Accounts that break these terms may be restricted in a server or across the whole "
                                "platform. A platform-wide restriction signs the account out of every device.")}),
    };

    LegalDocument privacy;
    privacy.slug = QStringLiteral("privacy-policy");
    privacy.version = QStringLiteral("2025-02-01");
    privacy.title = QStringLiteral("Privacy Policy");
    privacy.eyebrow = QStringLiteral("Your data");
    privacy.summary = QStringLiteral("What we store about you, why, and how long we keep it.");
    privacy.updatedAt = QStringLiteral("2025-02-01T00:00:00.000Z");
    // Also required; with the terms these are the two documents of the three that registration
    // demands.
    privacy.requiredForRegistration = true;
    privacy.sections = {
        section("What we store",
                {QStringLiteral("We store what you give us and what the service needs to work.")},
                {QStringLiteral("Account details: user name, display name, e-mail address, profile texts."),
                 QStringLiteral("Signed-in devices: a device label, the program's user agent, the IP address and "
                                "when the device was last seen."),
                 QStringLiteral("Messages, attachments and reactions you post.")}),
        section("Passwords and sessions",
                {QStringLiteral("Passwords are stored only as salted one-way hashes. Session tokens are stored only "
                                "as digests, so a copy of our database cannot be used to sign in as you.")}),
        section("Your choices",
                {QStringLiteral("You can see and end your signed-in devices at any time in the security settings.")},
                {QStringLiteral("Ask for a copy of your data."), QStringLiteral("Delete your account.")}),
    };

    LegalDocument updates;
    updates.slug = QStringLiteral("product-updates");
    updates.version = QStringLiteral("2024-11-01");
    updates.title = QStringLiteral("Product update e-mails");
    updates.eyebrow = QStringLiteral("Optional");
    updates.summary = QStringLiteral("Occasional e-mails about new features. You can say no and still use everything.");
    updates.updatedAt = QStringLiteral("2024-11-01T00:00:00.000Z");
    // Not required: an account can be registered without accepting it, as its summary promises.
    updates.requiredForRegistration = false;
    updates.sections = {
        section("What you receive",
                {QStringLiteral("At most one e-mail a month about new features and changes.")},
                {QStringLiteral("No advertising from third parties."),
                 QStringLiteral("Every e-mail has a link to stop them.")}),
    };

    // The returned list keeps this order, so callers see the terms first, then the privacy policy,
    // then the update e-mails.
    return {terms, privacy, updates};
}

} // namespace

const QList<LegalDocument>& legalCatalog() {
    // C++ runs this initialisation exactly once, even with concurrent first callers, and the
    // reference returned stays valid until the program ends.
    static const QList<LegalDocument> catalog = buildCatalog();
    return catalog;
}

} // namespace parlora::service
