#include "client/access/tarnwick_account.h"

#include "client/access/error_messages.h"
#include "client/access/pkce.h"
#include "bridge-common/qt_wipe.h"

#include <QHash>

namespace qh::client {

namespace {

const QHash<QString, QString>& codeMessages()
{
    static const QHash<QString, QString> messages{
        {QStringLiteral("invalid_credentials"), QStringLiteral("Incorrect email or Tarnwick account password.")},
        {QStringLiteral("email_not_verified"),
         QStringLiteral("Please verify your email to finish setting up your account.")},
        {QStringLiteral("email_taken"), QStringLiteral("An account with this email already exists. Sign in instead.")},
        {QStringLiteral("invalid_code"),
         QStringLiteral("That code isn't right. Check the email we sent and try again.")},
        {QStringLiteral("code_expired"),
         QStringLiteral("That code has expired. Click \"Resend code\" to get a new one.")},
        {QStringLiteral("user_not_found"), QStringLiteral("We couldn't find an account for that email.")},
        {QStringLiteral("two_factor_required"), QStringLiteral("Enter the code from your authenticator app.")},
        {QStringLiteral("invalid_two_factor_code"),
         QStringLiteral("That code isn't right. Enter the current code from your authenticator app, or a recovery "
                        "code.")},
        {QStringLiteral("challenge_expired"), QStringLiteral("That took a little too long. Please sign in again.")},
        {QStringLiteral("two_factor_locked"),
         QStringLiteral("Too many wrong codes. For your security, sign-in with a code is paused for 15 minutes.")},
        {QStringLiteral("two_factor_unavailable"),
         QStringLiteral("We can't check codes right now. Please try again shortly.")},
    };
    return messages;
}

std::optional<QString> firstErrorsString(const std::optional<vault::OrderedJson>& body)
{
    if (!body) {
        return std::nullopt;
    }
    const auto errors = body->find("errors");
    if (errors == body->end() || !errors->is_object()) {
        return std::nullopt;
    }
    for (const auto& value : *errors) {
        if (value.is_array() && !value.empty() && value.front().is_string()) {
            return QString::fromStdString(value.front().get<std::string>());
        }
    }
    return std::nullopt;
}

} // namespace

TarnwickAccount::TarnwickAccount(HttpTransport& transportService, QString accountBase, QString client, QString redirect,
                                 QString requestedScope)
    : transport(transportService)
    , accountBaseUrl(std::move(accountBase))
    , clientId(std::move(client))
    , redirectUri(std::move(redirect))
    , scope(std::move(requestedScope))
{}

TarnwickAccount::~TarnwickAccount() = default;

AccountError TarnwickAccount::errorFor(int status, const QByteArray& responseBody)
{
    const std::optional<vault::OrderedJson> body = jsonObjectBody(responseBody);
    AccountError error;
    error.code = stringMember(body, "error").value_or(QString());
    error.challenge = stringMember(body, "challenge").value_or(QString());
    if (body) {
        const auto expired = body->find("codeExpired");
        error.codeExpired = expired != body->end() && expired->is_boolean() && expired->get<bool>();
    }

    const auto known = codeMessages().constFind(error.code);
    if (known != codeMessages().constEnd()) {
        error.message = *known;
    } else if (const auto message = stringMember(body, "message"); message && !message->isEmpty()) {
        error.message = *message;
    } else if (const auto first = firstErrorsString(body)) {
        error.message = *first;
    } else if (status == 429) {
        error.message = QStringLiteral("Too many attempts. Please wait a few minutes and try again.");
    } else if (status < 500) {
        error.message = QStringLiteral("Something went wrong. Please try again.");
    } else {
        error.message = QStringLiteral("Sign-in is unavailable right now. Please try again shortly.");
    }
    return error;
}

void TarnwickAccount::post(const QString& name, const Fields& fields, PostCompletion completion)
{
    vault::OrderedJson object = vault::OrderedJson::object();
    for (const auto& [key, value] : fields) {
        object[key.toStdString()] = value.toStdString();
    }
    HttpRequest request;
    request.method = "POST";
    request.url = accountBaseUrl + QStringLiteral("/api/v1/auth/") + name;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-Client-Id", clientId.toUtf8());
    request.body = QByteArray::fromStdString(vault::dumpJson(object));
    // Passwords travel in these bodies: once the request is over they are zeroed where they lie,
    // with the copies the transport shares, also when the completion is dropped unanswered.
    std::shared_ptr<QByteArray> sent = wipedOnRelease(request.body);

    transport.send(std::move(request), [alive = std::weak_ptr<int>(lifetime), sent = std::move(sent),
                                        completion = std::move(completion)](HttpResponse response) {
        wipeShared(*sent);
        if (alive.expired()) {
            return;
        }
        if (response.status == 0) {
            const QString message = response.failure.isEmpty()
                                        ? QStringLiteral("Can't reach Tarnwick. Check your connection and try again.")
                                        : response.failure;
            completion(std::nullopt, AccountError{{}, message, false, {}});
        } else if (response.status >= 200 && response.status <= 299) {
            completion(std::move(response.body), AccountError{});
        } else {
            completion(std::nullopt, errorFor(response.status, response.body));
        }
    });
}

TarnwickAccount::PostCompletion TarnwickAccount::plain(PlainCompletion completion)
{
    return [completion = std::move(completion)](std::optional<QByteArray> body, AccountError error) {
        if (body) {
            completion(std::nullopt);
        } else {
            completion(std::move(error));
        }
    };
}

TarnwickAccount::PostCompletion TarnwickAccount::redeem(QString verifier, CodeCompletion completion)
{
    return [verifier = std::move(verifier), completion = std::move(completion)](std::optional<QByteArray> body,
                                                                                AccountError error) {
        if (!body) {
            completion(std::nullopt, std::move(error));
            return;
        }
        const auto code = stringMember(jsonObjectBody(*body), "code");
        if (code && !code->isEmpty()) {
            completion(AuthorizationCode{*code, verifier}, AccountError{});
        } else {
            completion(std::nullopt,
                       AccountError{{}, QStringLiteral("Tarnwick sign-in failed. Please try again."), false, {}});
        }
    };
}

void TarnwickAccount::login(const QString& email, const QString& password, CodeCompletion completion)
{
    const QString verifier = newVerifier();
    post(QStringLiteral("login"),
         {{QStringLiteral("clientId"), clientId},
          {QStringLiteral("redirectUri"), redirectUri},
          {QStringLiteral("scope"), scope},
          {QStringLiteral("codeChallenge"), challengeFor(verifier)},
          {QStringLiteral("codeChallengeMethod"), QStringLiteral("S256")},
          {QStringLiteral("email"), email.trimmed()},
          {QStringLiteral("password"), password}},
         redeem(verifier, std::move(completion)));
}

void TarnwickAccount::loginTwoFactor(const QString& challenge, const QString& code, CodeCompletion completion)
{
    const QString verifier = newVerifier();
    post(QStringLiteral("login/two-factor"),
         {{QStringLiteral("challenge"), challenge},
          {QStringLiteral("code"), code.trimmed()},
          {QStringLiteral("codeChallenge"), challengeFor(verifier)},
          {QStringLiteral("codeChallengeMethod"), QStringLiteral("S256")}},
         redeem(verifier, std::move(completion)));
}

void TarnwickAccount::verifyEmail(const QString& email, const QString& code, CodeCompletion completion)
{
    const QString verifier = newVerifier();
    post(QStringLiteral("verify-email"),
         {{QStringLiteral("clientId"), clientId},
          {QStringLiteral("redirectUri"), redirectUri},
          {QStringLiteral("scope"), scope},
          {QStringLiteral("codeChallenge"), challengeFor(verifier)},
          {QStringLiteral("codeChallengeMethod"), QStringLiteral("S256")},
          {QStringLiteral("email"), email},
          {QStringLiteral("code"), code}},
         redeem(verifier, std::move(completion)));
}

void TarnwickAccount::registerAccount(const QString& email, const QString& password, const QString& firstName,
                                      const QString& lastName, PlainCompletion completion)
{
    Fields fields{{QStringLiteral("email"), email.trimmed()},
                  {QStringLiteral("password"), password},
                  {QStringLiteral("firstName"), firstName.trimmed()}};
    if (!lastName.trimmed().isEmpty()) {
        fields.emplace_back(QStringLiteral("lastName"), lastName.trimmed());
    }
    post(QStringLiteral("register"), fields, plain(std::move(completion)));
}

void TarnwickAccount::resendCode(const QString& email, PlainCompletion completion)
{
    post(QStringLiteral("resend-code"), {{QStringLiteral("email"), email.trimmed()}}, plain(std::move(completion)));
}

void TarnwickAccount::forgotPassword(const QString& email, PlainCompletion completion)
{
    post(QStringLiteral("forgot-password"), {{QStringLiteral("email"), email.trimmed()}}, plain(std::move(completion)));
}

} // namespace qh::client
