#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace qh::test {

// Answers the real desktop prompt of the bridge as a user would: call poll() while waiting. Each
// prompt is answered once, by a click on its button, as soon as that button may be pressed.
class PromptAnswerer
{
public:
    explicit PromptAnswerer(bool allow)
        : allow(allow)
    {}

    static QWidget* shownPrompt()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("bridgePrompt") && widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }

    void poll()
    {
        QWidget* shown = shownPrompt();
        if (shown == nullptr || shown == answered) {
            return;
        }
        auto* button =
            shown->findChild<QPushButton*>(allow ? QStringLiteral("bridgeAllow") : QStringLiteral("bridgeDeny"));
        if (button != nullptr && button->isEnabled()) {
            questions.append(shown->findChild<QLabel*>(QStringLiteral("bridgeQuestion"))->text());
            warned = warned || shown->findChild<QWidget*>(QStringLiteral("bridgeWarning")) != nullptr;
            answered = shown;
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    QStringList questions; // each prompt's question, in the order shown
    bool warned = false;   // a prompt carried the warning that the page is not the login's

private:
    bool allow;
    QWidget* answered = nullptr;
};

} // namespace qh::test
