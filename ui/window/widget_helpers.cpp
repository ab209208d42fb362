#include "ui/window/widget_helpers.h"

#include "ui/window/length_limit.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>

namespace qh::ui {

namespace {

const char* const kindProperty = "kind";

class EnterPresses : public QObject
{
public:
    explicit EnterPresses(QPushButton* button)
        : QObject(button)
        , button(button)
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (!enter || modifiers != Qt::NoModifier) {
            return false;
        }
        if (!key->isAutoRepeat() && button->isEnabled()) {
            button->click();
        }
        return true;
    }

private:
    QPushButton* button;
};

QPushButton* makeButton(const QString& text, const QString& objectName, const char* kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty(kindProperty, QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    pressOnEnter(button);
    return button;
}

} // namespace

void pressOnEnter(QPushButton* button)
{
    button->installEventFilter(new EnterPresses(button));
}

QDateTime systemClock()
{
    return QDateTime::currentDateTimeUtc();
}

QLabel* makeLabel(const QString& text, const QString& kind, QWidget* parent, bool wordWrap)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setProperty(kindProperty, kind);
    label->setWordWrap(wordWrap);
    // A style-sheet padding gives the label a frame, and framed labels indent their text by
    // default; kinds with padding must still line up with the rest of the column.
    label->setIndent(0);
    return label;
}

QLineEdit* makeField(const QString& objectName, QWidget* parent, int limit)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setProperty(kindProperty, QStringLiteral("field"));
    field->setMinimumHeight(40);
    LengthLimit::install(field, limit);
    return field;
}

QPushButton* makePrimaryButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = makeButton(text, objectName, "primary", parent);
    button->setMinimumHeight(42);
    return button;
}

QPushButton* makeSecondaryButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = makeButton(text, objectName, "secondary", parent);
    button->setMinimumHeight(40);
    return button;
}

QPushButton* makeQuietButton(const QString& text, const QString& objectName, QWidget* parent)
{
    return makeButton(text, objectName, "quiet", parent);
}

void turnOffShaping(QWidget* widget)
{
    QFont font = widget->font();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    widget->setFont(font);
}

void fitToTexts(QPushButton* button, const QStringList& texts)
{
    const QString shown = button->text();
    button->ensurePolished();
    int width = 0;
    for (const QString& text : texts) {
        button->setText(text);
        width = std::max(width, button->sizeHint().width());
    }
    button->setText(shown);
    button->setFixedWidth(width);
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        widget->setToolTip(text);
        return;
    }
    // Escaped inside the one tag that keeps spaces and line breaks as typed.
    widget->setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
                       QStringLiteral("</p>"));
}

QLabel* makeBrandMark(int pixelSize, QWidget* parent)
{
    auto* mark = new QLabel(parent);
    mark->setPixmap(appIcon().pixmap(pixelSize, pixelSize));
    mark->setAlignment(Qt::AlignHCenter);
    mark->setAccessibleName(QStringLiteral("Tarnwick Passwords"));
    return mark;
}

QLabel* makeSectionHeading(const QString& text, QWidget* parent)
{
    return makeLabel(text, QStringLiteral("brandName"), parent);
}

QLabel* makeInfoRow(QBoxLayout* layout, const QString& caption, const QString& value, const QString& objectName)
{
    auto* parent = layout->parentWidget();
    auto* row = new QHBoxLayout;
    auto* captionLabel = makeLabel(caption, QStringLiteral("hint"), parent, true);
    captionLabel->setMinimumWidth(130);
    auto* valueLabel = new QLabel(parent);
    valueLabel->setObjectName(objectName);
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setText(value);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel->setWordWrap(true);
    row->addWidget(captionLabel);
    row->addWidget(valueLabel, 1);
    layout->addLayout(row);
    return valueLabel;
}

void addLabelledInput(QBoxLayout* layout, const QString& caption, QWidget* input)
{
    // The caption sits right on its input; the column's spacing separates the groups.
    auto* group = new QVBoxLayout;
    group->setSpacing(0);
    auto* label = makeLabel(caption, QStringLiteral("fieldLabel"), layout->parentWidget());
    label->setBuddy(input);
    group->addWidget(label);
    group->addWidget(input);
    auto* field = qobject_cast<QLineEdit*>(input);
    if (!field) {
        field = input->findChild<QLineEdit*>();
    }
    if (field && LengthLimit::of(field)) {
        group->addWidget(LengthLimit::makeNote(field, layout->parentWidget()));
    }
    layout->addLayout(group);
}

void focusAtFault(QLineEdit* field)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

QPushButton* addPromptRow(QBoxLayout* layout, const QString& prompt, const QString& action, const QString& objectName)
{
    auto* parent = layout->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addStretch(1);
    row->addWidget(makeLabel(prompt, QStringLiteral("hint"), parent));
    auto* button = makeQuietButton(action, objectName, parent);
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
    return button;
}

QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/passwords/icons/app-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

void bringToFront(QWidget* window)
{
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

} // namespace qh::ui
