/*
 * Checks account fields with plain character scans: user names against the length limits and a
 * separator rule, e-mail addresses against a light shape check of the domain, and presence status
 * against a fixed set of four words.
 */
#include "accounts/Validation.h"

#include <QStringList>

namespace parlora::service {
namespace {

bool isLowerAlnum(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }
bool isSeparator(QChar c) { return c == u'.' || c == u'-' || c == u'_'; }

} // namespace

// Written as a scan rather than a regular expression: the pattern's nested repetition would
// backtrack badly on long near-misses.
bool isValidUsername(const QString& username) {
    if (username.size() < limits::kUsernameMin || username.size() > limits::kUsernameMax)
        return false;
    bool previousWasSeparator = true; // so a leading separator fails
    // For example 'a.b' and 'a-b_c' pass, while 'a..b', '.ab' and 'ab_' fail. Upper-case letters
    // fail too, since only a to z and digits count as letters here.
    for (const QChar c : username) {
        if (isLowerAlnum(c)) {
            previousWasSeparator = false;
        } else if (isSeparator(c) && !previousWasSeparator) {
            previousWasSeparator = true;
        } else {
            return false;
        }
    }
    return !previousWasSeparator;
}

bool isValidEmail(const QString& email) {
    if (email.isEmpty() || email.size() > limits::kEmailMax)
        return false;
    for (const QChar c : email)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || at != email.lastIndexOf(u'@'))
        return false;
    const QStringList labels = email.mid(at + 1).split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels)
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
    return true;
}

bool isPresenceStatus(const QString& status) {
    return status == u"online" || status == u"idle" || status == u"dnd" || status == u"offline";
}

} // namespace parlora::service
