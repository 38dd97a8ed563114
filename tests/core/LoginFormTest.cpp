/*
 * Tests the login form's static validators and its input handling: username rules, lower-casing of
 * typed names, and a submit on invalid fields that only turns on the validation display.
 */
#include "session/LoginForm.h"

#include <gtest/gtest.h>

using parlora::LoginForm;

// The 32-character name passes and the 33-character one fails, and "ab" fails where "abc" passes,
// so length runs from 3 to 32; upper case, spaces and non-ASCII letters are rejected, and
// separators may not lead, trail or repeat.
TEST(LoginForm, UsernameRules) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"alex.smith", true}, {"a_b-c.d", true}, {"abc", true},       {"alex..smith", false}, {"alex_", false},
        {"_alex", false},     {"ab", false},     {"Alex", false},     {"al ex", false},       {"şule", false},
        {"a23456789012345678901234567890ab", true}, {"a234567890123456789012345678901ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginForm::isValidUsername(QString::fromUtf8(c.name)), c.valid) << c.name;
}

TEST(LoginForm, TypingLowerCases) {
    LoginForm form(nullptr, nullptr, nullptr);
    // setUsername lower-cases before storing, so mixed-case typing still gives a valid name.
    form.setUsername("Alex.Smith");
    EXPECT_EQ(form.username(), "alex.smith");
    EXPECT_TRUE(form.usernameValid());
}

TEST(LoginForm, InvalidFieldsBlockSubmitWithoutARequest) {
    LoginForm form(nullptr, nullptr, nullptr); // a request would dereference the null API
    form.setIdentifier("someone");
    form.setPassword("short");
    form.submit();
    EXPECT_TRUE(form.showValidation());
    EXPECT_FALSE(form.passwordValid());
    // busy staying false shows that no request was started.
    EXPECT_FALSE(form.busy());
    EXPECT_TRUE(LoginForm::isValidEmail("a@b.co"));
    EXPECT_FALSE(LoginForm::isValidEmail("a@b"));
    EXPECT_FALSE(LoginForm::isValidEmail("a b@c.de"));
}
