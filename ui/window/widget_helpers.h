#pragma once

#include <QDateTime>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qh::ui {

// The current time; pages take another one in tests, so that a pause or a countdown can end at once.
using Clock = std::function<QDateTime()>;
QDateTime systemClock();

// The longest e-mail address; the default limit of a text field.
constexpr int defaultFieldLimit = 254;

// The makers tag each widget with a "kind" property; the application style sheet styles by
// kind, so pages get one look without styling widgets one by one. Labels are plain text: much
// of what they show comes from items, servers or files, where markup must never render.
QLabel* makeLabel(const QString& text, const QString& kind, QWidget* parent, bool wordWrap = false);
// A text field that refuses input beyond `limit` characters (see LengthLimit).
QLineEdit* makeField(const QString& objectName, QWidget* parent, int limit = defaultFieldLimit);
QPushButton* makePrimaryButton(const QString& text, const QString& objectName, QWidget* parent);
QPushButton* makeSecondaryButton(const QString& text, const QString& objectName, QWidget* parent);
QPushButton* makeQuietButton(const QString& text, const QString& objectName, QWidget* parent);
// Enter presses the button while it has the focus, as Space does; the makers above do this for
// theirs. (Auto-default would too, but in a dialog it also hijacks Enter pressed in a field.)
void pressOnEnter(QPushButton* button);
// Lays the widget's text out without font shaping, so that "=>" or "!=" in a secret never
// turn into a ligature that hides what it says.
void turnOffShaping(QWidget* widget);
// Fixes the button's width to its widest text, so that swapping "Show" for "Hide" moves nothing.
void fitToTexts(QPushButton* button, const QStringList& texts);
// Qt renders a tool tip as rich text whenever it looks like markup, so that a name such as
// "<img src=...>" would load a file; this one always shows the text as it is.
void setPlainToolTip(QWidget* widget, const QString& text);
QLabel* makeBrandMark(int pixelSize, QWidget* parent);
QLabel* makeSectionHeading(const QString& text, QWidget* parent);
// Adds "caption: value" as a row; the value is plain text, so server-supplied strings never render as markup.
QLabel* makeInfoRow(QBoxLayout* layout, const QString& caption, const QString& value, const QString& objectName);
// Adds a "fieldLabel" caption, the input below it and, below that, the note that tells when
// the input refused an edit for its length.
void addLabelledInput(QBoxLayout* layout, const QString& caption, QWidget* input);
// After an error: the keyboard goes to the field at fault, its text selected for retyping.
void focusAtFault(QLineEdit* field);
// Adds a centred row of a hint and a quiet button ("New to Tarnwick?" + "Create an account"); returns the button.
QPushButton* addPromptRow(QBoxLayout* layout, const QString& prompt, const QString& action, const QString& objectName);

QIcon appIcon();

// show, un-minimise, raise and activate.
void bringToFront(QWidget* window);

// Wraps an asynchronous completion so that it runs only while `widget` still exists: a
// reply arriving after its page or dialog was closed is dropped instead of touching freed widgets.
template <typename Completion> auto whileAlive(QObject* widget, Completion completion)
{
    return [guard = QPointer<QObject>(widget), completion = std::move(completion)](auto&&... arguments) mutable {
        if (guard) {
            completion(std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

} // namespace qh::ui
