#include "ui/shell/secret_clipboard.h"

#include "client/core/settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace qh::ui {

SecretClipboard::SecretClipboard(client::Settings& appSettings, QObject* parent, int scale)
    : QObject(parent)
    , settings(appSettings)
    , millisecondsPerSecond(scale)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &SecretClipboard::clearNow);
}

void SecretClipboard::copy(const QString& text, bool secret)
{
    // Unparented: the clipboard takes it over, so the copy outlives the menu or dialog that made it.
    auto* data = new QMimeData;

    timer.stop();
    if (secret) {
        ++generation;
    }
    holdsSecret = secret;

    if (secret) {
        // The hint goes first: a Wayland compositor that keeps a copy of a selection whose owner
        // let go keeps the first format offered, and clearing is such a letting go.
        data->setData(QString::fromLatin1(managerHintFormat), QByteArrayLiteral("secret"));
        data->setData(QString::fromLatin1(markerFormat), QByteArray::number(generation));
        const int seconds = settings.security().clipboardSeconds;
        if (seconds > 0) {
            timer.start(seconds * millisecondsPerSecond);
        }
    }
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
}

void SecretClipboard::clearNow()
{
    timer.stop();
    if (!holdsSecret) {
        return;
    }
    holdsSecret = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* current = clipboard->mimeData();
    if (current && current->hasFormat(QString::fromLatin1(markerFormat)) &&
        current->data(QString::fromLatin1(markerFormat)) == QByteArray::number(generation)) {
        clipboard->clear();
    }
}

} // namespace qh::ui
