#pragma once

#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace qh::platform {

// Serves the single-instance channel of the primary instance and reports a later start's
// request: to show the window, or to open quick search.
class ShowRequestListener : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of a listening descriptor from InstanceGuard::takeShowChannel;
    // -1 gives a listener that never fires.
    explicit ShowRequestListener(qintptr listeningDescriptor, QObject* parent = nullptr);

    bool isListening() const;

signals:
    void showRequested();
    void quickSearchRequested();

private:
    void acceptPending();
    void readRequest(QLocalSocket* socket);

    QLocalServer* server = nullptr;
};

} // namespace qh::platform
