#include "ui/vault/score_ring.h"

#include <QPainter>
#include <QPen>

namespace qh::ui {

ScoreRing::ScoreRing(int ringScore, QString ringGrade, QWidget* parent)
    : QWidget(parent)
    , score(ringScore)
    , grade(std::move(ringGrade))
{}

QColor ScoreRing::colorFor(const QString& grade)
{
    if (grade == QLatin1String("A")) {
        return QColor(74, 222, 128);
    }
    if (grade == QLatin1String("B")) {
        return QColor(212, 255, 58);
    }
    if (grade == QLatin1String("C")) {
        return QColor(255, 181, 71);
    }
    return QColor(255, 85, 68);
}

// Painted in logical pixels: the painter scales to the device, so the ring stays sharp.
void ScoreRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect ring = rect().adjusted(4, 4, -4, -4);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(35, 40, 48), 6));
    painter.drawEllipse(ring);
    QPen arc(colorFor(grade), 6);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(ring, 90 * 16, score * -5760 / 100);
    QFont font = painter.font();
    font.setPointSize(20);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, grade);
}

} // namespace qh::ui
