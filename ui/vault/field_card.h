#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace qh::ui {

// How a card of the item detail shows and hands on its value.
struct FieldOptions
{
    bool secret = false;        // masked until revealed
    bool mono = false;          // monospace value
    bool copySensitive = false; // the copy is a secret copy
    QString shownText;          // shown instead of the value; empty: the value itself
    std::function<void()> action; // run by an "Open" button when set
};

// One named value of the item detail with its Reveal, Open and Copy buttons.
class FieldCard : public QFrame
{
    Q_OBJECT

public:
    using CopyFunction = std::function<void(const QString& label, const QString& value, bool secret)>;

    FieldCard(const QString& name, const QString& value, FieldOptions options, CopyFunction copy,
              QWidget* parent = nullptr);
    // The card held the value in the clear: its copies are zeroed, not only freed.
    ~FieldCard() override;

    bool revealed() const { return isRevealed; }
    void setRevealed(bool revealed);

private:
    QString name;
    QString value;
    QString shown;
    QString revealedText; // a secret as shown when revealed
    FieldOptions options;
    CopyFunction copy;
    bool isRevealed = false;
    QLabel* valueLabel = nullptr;
    QPushButton* reveal = nullptr;
};

} // namespace qh::ui
