// Saves what an X display shows, cropped to the windows on it, once the picture has settled.
// scripts/screenshot uses it to photograph the real application under Xvfb (black root).
// Usage: screen_grab OUTPUT.png [SECONDS]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace {

// The smallest rectangle holding every pixel that is not the black root.
QRect paintedArea(const QImage& image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xffffff) != 0) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: screen_grab OUTPUT.png [SECONDS]\n");
        return 2;
    }
    const int seconds = argc == 3 ? QByteArray(argv[2]).toInt() : 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    QImage previous;
    while (std::chrono::steady_clock::now() < deadline) {
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = paintedArea(screen);
        // Two equal pictures in a row: the window is mapped and finished painting.
        if (!area.isEmpty() && screen == previous) {
            if (!screen.copy(area).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
                std::fprintf(stderr, "screen_grab: cannot write %s\n", argv[1]);
                return 1;
            }
            return 0;
        }
        previous = screen;
        QThread::msleep(500);
    }
    std::fprintf(stderr, "screen_grab: nothing settled on the screen within %d seconds\n", seconds);
    return 1;
}
