// The sign-in and registration screen driven offscreen against a real parlora-service.
#include "EventLoop.h"
#include "LocalService.h"
#include "Locales.h"
#include "QmlHarness.h"
#include "i18n/Locale.h"
#include "i18n/Translate.h"
#include "session/LoginForm.h"
#include "settings/SettingsStore.h"
#include "settings/ThemeTokens.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace parlora;
using namespace parlora::test;

namespace {

// Clicks the middle of the named item in scene coordinates, then settles 30 ms. If the item is
// missing, the ASSERT only ends this helper, not the calling test.
void click(QmlHarness& h, const QString& name) {
    QQuickItem* item = h.find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QPoint p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(&h.view(), Qt::LeftButton, {}, p);
    h.settle(30);
}

// Focuses the item and sends each character as its own key click using its Latin-1 code. The text
// is appended to whatever the field already holds.
void typeInto(QmlHarness& h, const QString& name, const QString& text) {
    QQuickItem* item = h.find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    item->forceActiveFocus();
    for (const QChar ch : text)
        QTest::keyClick(&h.view(), ch.toLatin1());
    h.settle(20);
}

} // namespace

TEST(LoginView, RegistrationRulesAgreementsAndScreenshots) {
    EnglishSystem en;
    LocalService service;
    ASSERT_TRUE(service.start());
    // The harness runs the real client against the local service's API base, so catalog loading
    // and submits are real requests.
    QmlHarness h(nullptr, {1280, 800}, service.api(""));
    ASSERT_TRUE(h.load());
    ASSERT_NE(h.find("signInStage"), nullptr);
    EXPECT_EQ(h.text("loginTitle"), "Return to chat");
    EXPECT_EQ(h.text("loginVersion"), "v0.1.8");
    h.screenshot("login-en");

    click(h, "switchModeButton");
    EXPECT_EQ(h.text("loginTitle"), "Create your Parlora account");
    // The agreement list arrives from the service after the mode switch, so the test waits for the
    // checkbox to exist.
    ASSERT_TRUE(waitUntil([&] { return h.find("agreementCheck-terms-of-service") != nullptr; }));

    typeInto(h, "usernameField", "Alex.Smith");
    // The field lowercases what is typed, and the form model receives the same lowercased name.
    EXPECT_EQ(h.text("usernameField"), "alex.smith");
    EXPECT_EQ(h.app()->login()->username(), "alex.smith");
    EXPECT_FALSE(h.find("usernameField")->property("invalid").toBool());
    // Typing appends, so the field holds "alex.smith..", and the doubled dot must mark it invalid.
    typeInto(h, "usernameField", "..");
    EXPECT_TRUE(h.find("usernameField")->property("invalid").toBool()); // alex.smith.. breaks the pattern
    // The username is reset through the model rather than by editing the field.
    h.app()->login()->setUsername("alex.smith");
    typeInto(h, "emailField", "alex@example.test");
    typeInto(h, "passwordField", "correct horse battery");

    click(h, "submitButton");
    // With agreements unchecked, the form stops on the client: the error shows and no register
    // request reaches the service.
    EXPECT_EQ(h.text("loginError"), "You must accept every current agreement to complete registration.");
    EXPECT_EQ(service.requestCount("POST /api/auth/register"), 0);

    click(h, "agreementOpen-terms-of-service");
    ASSERT_TRUE(h.find("legalDialog")->isVisible());
    EXPECT_FALSE(h.text("legalDialogTitle").isEmpty());
    h.screenshot("login-register-document-en");
    // Escape closes the legal document dialog opened from the agreement link.
    QTest::keyClick(&h.view(), Qt::Key_Escape);
    h.settle(30);
    EXPECT_FALSE(h.find("legalDialog")->isVisible());

    // Clicks every agreement's checkbox by slug; the next loop confirms that the model marked each
    // one accepted.
    for (const auto& d : h.app()->login()->documents())
        click(h, "agreementCheck-" + d.toMap().value("slug").toString());
    for (const auto& d : h.app()->login()->documents())
        EXPECT_TRUE(d.toMap().value("accepted").toBool());
    h.screenshot("login-register-en");
    // Switching to Turkish retranslates the title while the form contents stay as they were.
    h.app()->settings()->setLocalePreference("tr");
    h.settle();
    EXPECT_EQ(h.text("loginTitle"), translateIn(Locale::Tr, "login.title.register"));
    h.screenshot("login-register-tr");
    click(h, "switchModeButton");
    // In sign-in mode the identifier field shows the e-mail typed during registration.
    EXPECT_EQ(h.text("identifierField"), "alex@example.test"); // the e-mail typed so far
    h.screenshot("login-tr");
    click(h, "switchModeButton");
    h.app()->settings()->setLocalePreference("system");
    // Back in register mode, each agreement is clicked again, and the username and password are
    // set through the model before the final submit.
    for (const auto& d : h.app()->login()->documents())
        click(h, "agreementCheck-" + d.toMap().value("slug").toString());
    h.app()->login()->setUsername("alex.smith");
    h.app()->login()->setPassword("correct horse battery");
    click(h, "submitButton");
    // Success is the workspace page appearing within 10 s. On failure the message shows the form's
    // error text.
    ASSERT_TRUE(waitUntil([&] { return h.find("workspacePage") != nullptr; }, 10000)) << h.text("loginError").toStdString();
    EXPECT_TRUE(h.warnings().isEmpty()) << h.warnings().join('\n').toStdString();
}

TEST(LoginView, WrongPasswordShowsTheServiceErrorText) {
    EnglishSystem en;
    LocalService service;
    ASSERT_TRUE(service.start());
    QmlHarness h(nullptr, {1280, 800}, service.api(""));
    ASSERT_TRUE(h.load());
    // Submitting empty fields sends no login request and marks the password field invalid.
    click(h, "submitButton"); // empty fields: nothing is sent
    EXPECT_EQ(service.requestCount("POST /api/auth/login"), 0);
    EXPECT_TRUE(h.find("passwordField")->property("invalid").toBool());
    typeInto(h, "identifierField", "nobody");
    typeInto(h, "passwordField", "long enough password");
    click(h, "submitButton");
    ASSERT_TRUE(waitUntil([&] { return !h.text("loginError").isEmpty(); }));
    // The service's rejection is shown as the localized English message for wrong credentials.
    EXPECT_EQ(h.text("loginError"), "The username or password is incorrect.");
}
