#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;

namespace qh::client {
class Strength;
}

namespace qh::ui {

// Makes passwords and passphrases, rates them, and remembers what was copied while the vault
// stays open. Opened from the item editor it can also hand the value back ("Use this").
class GeneratorDialog : public QDialog
{
    Q_OBJECT

public:
    struct Host
    {
        client::Strength* strength = nullptr; // required
        QStringList* history = nullptr;       // required, newest first; outlives the dialog
        std::function<void(const QString& label, const QString& value, bool secret)> copy;
    };

    static constexpr int historyLimit = 20;

    // `use` empty: no "Use this" button.
    GeneratorDialog(Host host, std::function<void(const QString&)> use, QWidget* parent = nullptr);

    void regenerate();
    void refreshHistory();

private:
    void applyStrength(int id, int score, const QString& warning);
    void copyValue();
    void copyHistoryRow(const QListWidgetItem* row);

    Host host;
    std::function<void(const QString&)> use;
    int latestRequest = 0;
    int latestBits = 0; // of the value shown, which the rating may not exceed

    QLabel* value = nullptr;
    QProgressBar* meter = nullptr;
    QLabel* strengthLabel = nullptr;
    QLabel* bitsLabel = nullptr;
    QRadioButton* passwordMode = nullptr;
    QStackedWidget* pages = nullptr;
    QLabel* lengthLabel = nullptr;
    QSlider* length = nullptr;
    QCheckBox* lower = nullptr;
    QCheckBox* upper = nullptr;
    QCheckBox* digits = nullptr;
    QCheckBox* symbols = nullptr;
    QCheckBox* similar = nullptr;
    QLabel* wordsLabel = nullptr;
    QSlider* words = nullptr;
    QComboBox* separator = nullptr;
    QCheckBox* capitalize = nullptr;
    QCheckBox* appendDigits = nullptr;
    QLabel* historyLabel = nullptr;
    QListWidget* historyList = nullptr;
};

} // namespace qh::ui
