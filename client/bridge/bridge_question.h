#pragma once

#include <QString>

namespace qh::client {

enum class QuestionKind : int {
    FillPassword = 0,
    UseOneTimeCode = 1,
    SaveLogin = 2,
    UpdateLogin = 3,
};

// What the user is asked before a secret leaves the application or a login is saved from the browser.
struct BridgeQuestion
{
    QuestionKind kind = QuestionKind::FillPassword;
    QString itemName;
    QString username;          // may be empty
    QString pageHost;          // lower case; empty when the browser named no page
    QString itemHost;          // lower case; empty when the login has no usable address
    bool hostMismatch = false; // the login's address fits the page only fuzzily or not at all
};

} // namespace qh::client
