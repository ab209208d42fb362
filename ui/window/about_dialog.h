#pragma once

#include <QDialog>

namespace qh::ui {

// Names the program, its version and build, and the open-source components it is built on.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    static QString attributions();
    // The licence of each component, under its name.
    static QString licenseTexts();
    static QString buildId();
    static QString buildTime();
};

} // namespace qh::ui
