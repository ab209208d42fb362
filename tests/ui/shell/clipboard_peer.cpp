// Another X client for the clipboard tests: "formats" prints the clipboard's text and then its
// formats, one per line; "own TEXT" takes the clipboard with TEXT, prints "ready" and keeps
// serving it until it is ended.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("formats")) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        std::printf("%s\n", qPrintable(data ? data->text() : QString()));
        for (const QString& format : data ? data->formats() : QStringList()) {
            std::printf("%s\n", qPrintable(format));
        }
        return 0;
    }
    if (arguments.value(1) == QLatin1String("own") && arguments.size() == 3) {
        QGuiApplication::clipboard()->setText(arguments.at(2));
        std::printf("ready\n");
        std::fflush(stdout);
        return QGuiApplication::exec();
    }
    std::fprintf(stderr, "usage: clipboard_peer formats | own TEXT\n");
    return 2;
}
