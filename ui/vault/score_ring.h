#pragma once

#include <QWidget>

namespace qh::ui {

// The security score as a ring that fills clockwise from the top, coloured by grade.
class ScoreRing : public QWidget
{
    Q_OBJECT

public:
    ScoreRing(int score, QString grade, QWidget* parent = nullptr);

    static QColor colorFor(const QString& grade);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int score;
    QString grade;
};

} // namespace qh::ui
