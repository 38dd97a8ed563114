/*
 * Holds and validates the sign-in and registration form state. It loads the legal catalog when
 * registration mode opens and records which required documents the user accepted, at which
 * version. submit sends either a login or a registration through AuthApi. A successful response
 * goes to AuthStore::setAuth before signedIn is emitted; a failure becomes errorText. Every state
 * change emits changed.
 */
#include "session/LoginForm.h"

#include "api/ApiError.h"
#include "i18n/Translate.h"
#include "session/AuthApi.h"
#include "session/AuthStore.h"
#include "workspace/ToastStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace parlora {

LoginForm::LoginForm(AuthApi* api, AuthStore* auth, ToastStore* toasts, QObject* parent)
    : QObject(parent), api_(api), auth_(auth), toasts_(toasts) {}

bool LoginForm::isValidUsername(const QString& username) {
    // Allows runs of lowercase letters and digits, optionally joined by a single '.', '_' or '-'.
    // "jo.doe" matches, while "jo..doe", "_jo" and "jo-" do not.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+([._-]?[a-z0-9]+)*$"));
    // The length of 3 to 32 is checked on top of the pattern, so "ab" fails even though it
    // matches.
    return username.size() >= 3 && username.size() <= 32 && pattern.match(username).hasMatch();
}

bool LoginForm::isValidEmail(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(email.trimmed()).hasMatch();
}

void LoginForm::setUsername(const QString& value) {
    username_ = value.toLower();
    Q_EMIT changed();
}
void LoginForm::setDisplayName(const QString& value) {
    displayName_ = value;
    Q_EMIT changed();
}
void LoginForm::setEmail(const QString& value) {
    email_ = value;
    Q_EMIT changed();
}
void LoginForm::setIdentifier(const QString& value) {
    identifier_ = value;
    Q_EMIT changed();
}
void LoginForm::setPassword(const QString& value) {
    password_ = value;
    Q_EMIT changed();
}

QList<LegalDocument> LoginForm::requiredDocuments() const {
    QList<LegalDocument> out;
    for (const auto& d : catalog_)
        if (d.requiredForRegistration)
            out << d;
    return out;
}

QVariantList LoginForm::documents() const {
    QVariantList out;
    for (const auto& d : requiredDocuments()) {
        QVariantMap m = d.toJson().toVariantMap();
        m.insert(QStringLiteral("accepted"), isAccepted(d.slug));
        out << m;
    }
    return out;
}

QVariantMap LoginForm::openDocument() const {
    for (const auto& d : catalog_)
        if (d.slug == openSlug_)
            return d.toJson().toVariantMap();
    return {};
}

void LoginForm::setMode(const QString& mode) {
    // Unknown modes and the current mode are ignored, so repeated calls do not wipe the
    // acceptances.
    if (mode == mode_ || (mode != QLatin1String("login") && mode != QLatin1String("register")))
        return;
    mode_ = mode;
    errorText_.clear();
    catalogError_.clear();
    openSlug_.clear();
    // Switching modes drops every acceptance and the open document, so returning to register asks
    // for consent again.
    accepted_.clear();
    showValidation_ = false;
    if (mode_ == QLatin1String("login") && identifier_.isEmpty())
        identifier_ = !email_.isEmpty() ? email_ : username_;
    Q_EMIT changed();
    // After a failed load catalogLoaded_ stays false, so the next switch to register tries again;
    // a load already running is not started twice.
    if (mode_ == QLatin1String("register") && !catalogLoaded_ && !catalogLoading_)
        loadCatalog();
}

void LoginForm::loadCatalog() {
    catalogLoading_ = true;
    Q_EMIT changed();
    [](QPointer<LoginForm> self) -> QCoro::Task<> {
        const ApiResponse r = co_await self->api_->legalCatalog();
        if (!self)
            co_return;
        self->catalogLoading_ = false;
        if (r.ok()) {
            QList<LegalDocument> docs;
            // The catalog response is an object holding a documents array; entries that are not
            // objects are skipped.
            for (const auto& v : r.body.toObject().value(QStringLiteral("documents")).toArray())
                if (v.isObject())
                    docs << LegalDocument::fromJson(v.toObject());
            self->catalog_ = docs;
            self->catalogLoaded_ = true;
        } else {
            self->catalogError_ = describeApiError(r.error, QStringLiteral("login.error.legalUnavailable"));
        }
        Q_EMIT self->changed();
    }(this);
}

void LoginForm::setAccepted(const QString& slug, bool accepted) {
    // Slugs that are not in the catalog are ignored, and changed is not emitted for them.
    for (const auto& d : catalog_) {
        if (d.slug != slug)
            continue;
        if (accepted)
            accepted_.insert(slug, d.version);
        else
            accepted_.remove(slug);
        Q_EMIT changed();
        return;
    }
}

bool LoginForm::isAccepted(const QString& slug) const {
    for (const auto& d : catalog_)
        if (d.slug == slug)
            return accepted_.value(slug) == d.version;
    return false;
}

void LoginForm::showDocument(const QString& slug) {
    openSlug_ = slug;
    Q_EMIT changed();
}

void LoginForm::closeDocument() {
    openSlug_.clear();
    Q_EMIT changed();
}

bool LoginForm::fieldsValid() const {
    if (mode_ == QLatin1String("login"))
        return identifierValid() && passwordValid();
    return usernameValid() && displayNameValid() && emailValid() && passwordValid();
}

void LoginForm::submit() {
    if (busy_)
        return;
    // Invalid fields turn on showValidation so the view starts showing field errors; nothing is
    // sent.
    if (!fieldsValid()) {
        showValidation_ = true;
        Q_EMIT changed();
        return;
    }
    errorText_.clear();
    if (mode_ == QLatin1String("register")) {
        const auto required = requiredDocuments();
        // An empty required list is treated like a catalog still loading, so a registration never
        // goes out without any acceptance and the user is asked to retry.
        if (catalogLoading_ || required.isEmpty()) {
            errorText_ = translate(QStringLiteral("login.error.legalLoadingRetry"));
            Q_EMIT changed();
            return;
        }
        for (const auto& d : required) {
            if (!isAccepted(d.slug)) {
                errorText_ = translate(QStringLiteral("login.error.legalAcceptanceRequired"));
                Q_EMIT changed();
                return;
            }
        }
    }
    busy_ = true;
    Q_EMIT changed();
    [](QPointer<LoginForm> self) -> QCoro::Task<> {
        ApiResponse r;
        if (self->mode_ == QLatin1String("register")) {
            QList<QPair<QString, QString>> accepted;
            // The accepted list is rebuilt from the catalog's required documents. The checks above
            // have already confirmed the user accepted each of them at exactly these versions.
            for (const auto& d : self->requiredDocuments())
                accepted << qMakePair(d.slug, d.version);
            r = co_await self->api_->registerAccount(self->username_, self->displayName_, self->email_.trimmed(),
                                                     self->password_, accepted);
        } else {
            r = co_await self->api_->login(self->identifier_.trimmed(), self->password_);
        }
        // The QPointer is checked after the await because the form may be destroyed while the
        // request is pending.
        if (!self)
            co_return;
        if (r.ok()) {
            const AuthResult result = AuthResult::fromJson(r.body.toObject());
            const bool saved = co_await self->auth_->setAuth(result.user, result.accessToken, result.refreshToken);
            if (!self)
                co_return;
            // If the credential store refused the tokens, the user is still signed in for this run
            // and the toast only warns; toasts_ may be null and is checked first.
            if (!saved && self->toasts_)
                self->toasts_->error(translate(QStringLiteral("app.credentials.unavailable")));
            // The password is cleared only on success; after a failure it stays so the user can
            // retry.
            self->password_.clear();
            Q_EMIT self->signedIn();
        } else {
            self->errorText_ = describeApiError(r.error, QStringLiteral("login.error.generic"));
        }
        // busy_ is cleared on both outcomes, so submit accepts a new attempt.
        self->busy_ = false;
        Q_EMIT self->changed();
    }(this);
}

} // namespace parlora
