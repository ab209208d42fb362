#pragma once

#include "crypto/initialize.h"
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QString>

#include <memory>

namespace qh::test {

// The stand-in server that the functions of a test case share, and a client for its control
// interface. Test cases inherit it and start it in initTestCase.
struct StandInServer
{
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> control;

    // Empty on success, else why the server did not start.
    QString startServer()
    {
        crypto::ensureInitialized();
        server = std::make_unique<ServerProcess>();
        if (!server->start()) {
            return server->errorString();
        }
        control = std::make_unique<BlockingHttp>(server->baseUrl());
        return {};
    }

    void stopServer()
    {
        control.reset();
        server.reset();
    }
};

} // namespace qh::test
