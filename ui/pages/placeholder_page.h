#pragma once

#include "ui/pages/centered_page.h"

class QLabel;
class QPushButton;

namespace qh::ui {

class NoticeLabel;

// Holds the place of a phase's page until that page is built: says where the user stands,
// for which account, shows the controller's message and offers the actions that exist.
class PlaceholderPage : public CenteredPage
{
    Q_OBJECT

public:
    PlaceholderPage(const QString& objectName, const QString& title, const QString& subtitle,
                    const QString& unavailable, QWidget* parent = nullptr);

    // Buttons are stacked below the texts in the order they are added.
    QPushButton* addPrimaryButton(const QString& text, const QString& objectName);
    QPushButton* addQuietButton(const QString& text, const QString& objectName);

    // An empty account hides the "Signed in as" line; an empty message hides the notice.
    void prepare(const QString& account, const QString& message);
    // What limits the phase for now, such as being offline or read-only, as a warning; empty hides it.
    void setCondition(const QString& condition);

private:
    QLabel* accountLabel = nullptr;
    NoticeLabel* notice = nullptr;
    NoticeLabel* conditionNotice = nullptr;
    QWidget* actions = nullptr;
};

} // namespace qh::ui
