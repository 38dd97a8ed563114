/*
 * Declares LoginForm, the object QML binds to. Each field is a property whose setter emits
 * changed, and the validity flags are derived from the current values on every read. submit,
 * setMode and the document calls are invokable. mode is either "login" or "register" and decides
 * which fields fieldsValid checks.
 */
#pragma once

#include "records/Account.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace parlora {

class AuthApi;
class AuthStore;
class ToastStore;

// State and rules of the sign-in and registration screen; the view only binds to it.
class LoginForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool showValidation READ showValidation NOTIFY changed)
    Q_PROPERTY(bool catalogLoading READ catalogLoading NOTIFY changed)
    Q_PROPERTY(QString catalogError READ catalogError NOTIFY changed)
    Q_PROPERTY(QVariantList documents READ documents NOTIFY changed)
    Q_PROPERTY(QVariantMap openDocument READ openDocument NOTIFY changed)
    Q_PROPERTY(bool usernameValid READ usernameValid NOTIFY changed)
    Q_PROPERTY(bool displayNameValid READ displayNameValid NOTIFY changed)
    Q_PROPERTY(bool emailValid READ emailValid NOTIFY changed)
    Q_PROPERTY(bool passwordValid READ passwordValid NOTIFY changed)
    Q_PROPERTY(bool identifierValid READ identifierValid NOTIFY changed)

public:
    LoginForm(AuthApi* api, AuthStore* auth, ToastStore* toasts, QObject* parent = nullptr);

    // Also used by usernameValid and emailValid on the instance's current values.
    static bool isValidUsername(const QString& username);
    static bool isValidEmail(const QString& email);

    QString mode() const { return mode_; }
    QString username() const { return username_; }
    QString displayName() const { return displayName_; }
    QString email() const { return email_; }
    QString identifier() const { return identifier_; }
    QString password() const { return password_; }
    QString errorText() const { return errorText_; }
    bool busy() const { return busy_; }
    bool showValidation() const { return showValidation_; }
    bool catalogLoading() const { return catalogLoading_; }
    QString catalogError() const { return catalogError_; }
    QVariantList documents() const;
    QVariantMap openDocument() const;

    bool usernameValid() const { return isValidUsername(username_); }
    // The display name is optional: only the 64-character limit applies, so an empty name is
    // valid.
    bool displayNameValid() const { return displayName_.size() <= 64; }
    bool emailValid() const { return isValidEmail(email_); }
    // Only the length is checked, at least 8 characters.
    bool passwordValid() const { return password_.size() >= 8; }
    // Login takes a username or an email, so the only requirement is non-blank text.
    bool identifierValid() const { return !identifier_.trimmed().isEmpty(); }

    // Typed text is lower-cased as it arrives.
    void setUsername(const QString& value);
    void setDisplayName(const QString& value);
    void setEmail(const QString& value);
    void setIdentifier(const QString& value);
    void setPassword(const QString& value);

    Q_INVOKABLE void setMode(const QString& mode);
    Q_INVOKABLE void setAccepted(const QString& slug, bool accepted);
    Q_INVOKABLE bool isAccepted(const QString& slug) const;
    Q_INVOKABLE void showDocument(const QString& slug);
    Q_INVOKABLE void closeDocument();
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    void signedIn();

private:
    // Started only by setMode when entering register mode.
    void loadCatalog();
    QList<LegalDocument> requiredDocuments() const;
    // In login mode checks the identifier and password; in register mode checks username, display
    // name, email and password.
    bool fieldsValid() const;

    AuthApi* api_;
    AuthStore* auth_;
    ToastStore* toasts_;
    QString mode_ = QStringLiteral("login");
    QString username_, displayName_, email_, identifier_, password_;
    QString errorText_;
    bool busy_ = false;
    bool showValidation_ = false;
    bool catalogLoading_ = false;
    bool catalogLoaded_ = false;
    QString catalogError_;
    QList<LegalDocument> catalog_;
    // isAccepted compares each entry with the catalog's version, so an entry whose version differs
    // counts as not accepted.
    QMap<QString, QString> accepted_; // slug → accepted version
    // Empty when no document is open; openDocument then returns an empty map, and it does the same
    // for an unknown slug.
    QString openSlug_;
};

} // namespace parlora
