#pragma once

#include <QString>

namespace parlora::service {

// Account field rules shared by registration and profile edits.
namespace limits {
constexpr int kUsernameMin = 3;
constexpr int kUsernameMax = 32;
constexpr int kDisplayNameMax = 64;
constexpr int kEmailMax = 254;
constexpr int kPasswordMin = 8;
constexpr int kAboutMeMax = 400;
constexpr int kPronounsMax = 40;
} // namespace limits

// 3-32 characters: lower-case letters and digits, optionally separated by single dots, dashes or
// underscores, starting and ending with a letter or digit.
bool isValidUsername(const QString& username);
// local@domain.tld: no white space, one at sign, a dot inside the domain, no empty labels.
bool isValidEmail(const QString& email);
bool isPresenceStatus(const QString& status);

} // namespace parlora::service
