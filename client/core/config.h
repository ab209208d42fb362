#pragma once

#include <QString>

namespace qh::client {

class HelloKeystore;

// The controller's construction record: where the services live and where local files go.
struct Config
{
    QString apiBaseUrl;     // vault server API, path /api
    QString authBaseUrl;    // account service OAuth base (token endpoint below it)
    QString accountBaseUrl; // account service JSON sign-in API base
    QString clientId;
    QString redirectUri;
    QString scope;
    QString dataDir; // empty: nothing is read or written locally
    QString hubUrl;  // empty: no real-time hub
    // The breach range endpoint, ending in "/range/": only five characters of a password's
    // SHA-1 go there. Empty: breach checks are skipped and reported as not done.
    QString breachRangeUrl;
    // Where the per-user protection key of session.bin lives; empty means the user's
    // configuration home. Kept apart from dataDir on purpose.
    QString protectionKeyDir;
    // The platform's Hello credential store; null in a build without one. Not owned.
    HelloKeystore* helloKeystore = nullptr;
    // Web pages the settings open in the browser; empty: the settings offer no link there.
    QString webVaultUrl;
    QString accountSiteUrl;
};

} // namespace qh::client
