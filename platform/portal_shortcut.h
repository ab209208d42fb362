#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace qh::platform {

// The quick-search shortcut held for us by the desktop portal's global shortcuts, the one way
// a Wayland program hears keys pressed in other programs. The portal's session is created
// once and lives as long as this object; the desktop may ask the user before it binds.
class PortalShortcut : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Unbound,     // not asked yet, or asked again after a refusal
        Binding,     // waiting for the portal (and perhaps the user)
        Bound,       // presses arrive as activated()
        Unavailable, // no portal, or one without global shortcuts
        Refused,     // the portal or the user said no
    };

    static constexpr auto shortcutId = "quick-search";

    explicit PortalShortcut(QObject* parent = nullptr);
    ~PortalShortcut() override;

    State state() const { return current; }

    // Asks for the shortcut unless it is bound or being bound; stateChanged tells the outcome.
    void bind();

signals:
    void stateChanged(qh::platform::PortalShortcut::State state);
    void activated();

private slots:
    // QtDBus delivers bus signals only to slots named by signature.
    void onResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    void createSession();
    void bindShortcut();
    void finish(State state);
    // Request objects are named after the caller and a token of its choice, so the answer
    // can be awaited before the call goes out and can't slip past.
    QString awaitResponse(const QString& token);
    void stopAwaiting();

    QString connectionName;
    QString sessionPath;
    QString requestPath; // the request whose Response is awaited
    int tokenCounter = 0;
    State current = State::Unbound;
};

} // namespace qh::platform
