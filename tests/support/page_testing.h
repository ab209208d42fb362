#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qh::test {

// The widget a page names so; a missing one ends the test run loudly, since every later step would fail anyway.
template <typename Widget> Widget* must(const QObject& root, const char* objectName)
{
    auto* widget = root.findChild<Widget*>(QString::fromLatin1(objectName));
    if (!widget) {
        std::fprintf(stderr, "no widget named %s\n", objectName);
        std::abort();
    }
    return widget;
}

// Types as a user would, so that validators and edit signals run. QTest has keys for ASCII
// only; other text arrives as one insertion, as from an input method.
inline void type(const QObject& root, const char* field, const QString& text)
{
    auto* edit = must<QLineEdit>(root, field);
    edit->clear();
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        QTest::keyClicks(edit, text);
    } else {
        edit->insert(text);
    }
}

inline void click(const QObject& root, const char* button)
{
    QTest::mouseClick(must<QAbstractButton>(root, button), Qt::LeftButton);
}

inline QString textOf(const QObject& root, const char* widget)
{
    return must<QObject>(root, widget)->property("text").toString();
}

// What a list shows, row by row.
inline QStringList rowTexts(const QAbstractItemView* view)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        texts << view->model()->index(row, 0).data().toString();
    }
    return texts;
}

} // namespace qh::test
