#pragma once

#include "client/access/form_encoding.h"
#include "client/access/http_transport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qh::client {

// An account-service failure with its sentence.
struct AccountError
{
    QString code; // the body's "error"; may be empty
    QString message;
    bool codeExpired = false;
    QString challenge; // set when a second factor is required
};

// An authorization code and the PKCE verifier it is bound to.
struct AuthorizationCode
{
    QString code;
    QString verifier;
};

// The account service's JSON sign-in API. Never opens a browser: a successful sign-in answers
// with an authorization code bound to a PKCE challenge, which the controller redeems.
class TarnwickAccount
{
public:
    using Fields = FormFields;
    using PostCompletion = std::function<void(std::optional<QByteArray> body, AccountError error)>;
    using PlainCompletion = std::function<void(std::optional<AccountError>)>;
    using CodeCompletion = std::function<void(std::optional<AuthorizationCode>, AccountError)>;

    TarnwickAccount(HttpTransport& transport, QString accountBaseUrl, QString clientId, QString redirectUri,
                    QString scope);
    ~TarnwickAccount();
    TarnwickAccount(const TarnwickAccount&) = delete;
    TarnwickAccount& operator=(const TarnwickAccount&) = delete;

    void post(const QString& name, const Fields& fields, PostCompletion completion);

    static PostCompletion plain(PlainCompletion completion);
    static PostCompletion redeem(QString verifier, CodeCompletion completion);

    // The requests of the sign-in API; each code-bearing one makes its own PKCE verifier.
    void login(const QString& email, const QString& password, CodeCompletion completion);
    void loginTwoFactor(const QString& challenge, const QString& code, CodeCompletion completion);
    void verifyEmail(const QString& email, const QString& code, CodeCompletion completion);
    void registerAccount(const QString& email, const QString& password, const QString& firstName,
                         const QString& lastName, PlainCompletion completion);
    void resendCode(const QString& email, PlainCompletion completion);
    void forgotPassword(const QString& email, PlainCompletion completion);

    // The error sentence for a failed sign-in request.
    static AccountError errorFor(int status, const QByteArray& body);

private:
    HttpTransport& transport;
    QString accountBaseUrl;
    QString clientId;
    QString redirectUri;
    QString scope;
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace qh::client
