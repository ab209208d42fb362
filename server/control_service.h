#pragma once

#include "server/http_message.h"

namespace qh::server {

class AccountStore;
class Clock;
class FaultInjector;
class Mailbox;
class OAuthService;
class Router;
class TwoFactor;
class VaultHub;
class VaultSessions;
struct Account;

// The test and development controls under /_control/, registered only with --control. They
// let a test read the dev mailbox, turn on two-factor, change an account's standing, expire
// tokens and sessions, script failures and delays, drop hub connections and move the clock.
class ControlService
{
public:
    ControlService(AccountStore& accounts, Mailbox& mailbox, TwoFactor& twoFactor, OAuthService& oauth,
                   VaultSessions& sessions, VaultHub& hub, FaultInjector& faults, Clock& clock);

    void registerRoutes(Router& router);

private:
    Account accountFor(const std::string& email);

    HttpResponse mailboxMessages(const HttpRequest& request);
    HttpResponse enableTotp(const HttpRequest& request);
    HttpResponse setAccount(const HttpRequest& request);
    HttpResponse expireTokens(const HttpRequest& request);
    HttpResponse expireVaultSessions(const HttpRequest& request);
    HttpResponse setMaintenance(const HttpRequest& request);
    HttpResponse inject(const HttpRequest& request);
    HttpResponse setLatency(const HttpRequest& request);
    HttpResponse hubConnections(const HttpRequest& request);
    HttpResponse dropHub(const HttpRequest& request);
    HttpResponse advanceClock(const HttpRequest& request);

    AccountStore& accounts;
    Mailbox& mailbox;
    TwoFactor& twoFactor;
    OAuthService& oauth;
    VaultSessions& sessions;
    VaultHub& hub;
    FaultInjector& faults;
    Clock& clock;
};

} // namespace qh::server
