// The theme: bundled typefaces, the dark Fusion look and the style sheet's kind selectors.
#include "support/contrast.h"
#include "ui/window/theme.h"
#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <memory>

using qh::test::contrast;

namespace {

// The strongest contrast any pixel of the area has against the background.
double strongestContrast(const QImage& image, const QRect& area, const QColor& background)
{
    // Starting at 1.0 means an empty area, or one whose pixels never beat 1.0, returns 1.0 and so
    // fails every 3:1 check in this file.
    double strongest = 1.0;
    // Both bounds are inclusive because QRect::bottom() and right() name the last row and column
    // inside the rectangle, so QRect(0, 0, 2, 2) visits x 0 and 1 only.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
        }
    }
    return strongest;
}

// The same window colour the palette check expects; pages here fill themselves from the palette's
// Window role, so measuring against this colour measures against what surrounds each control.
const QColor window(0x0a, 0x0b, 0x0d);

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private:
    // A check box painted on a page: the page's picture and where the indicator is in it.
    struct PaintedBox
    {
        // The whole page as grabbed, in page coordinates.
        QImage image;
        // The indicator's rectangle in the page's coordinates; left empty when the page never
        // became exposed, which callers check before measuring.
        QRect indicator;
    };

    // The box is the page's child, so both die when the function returns; the picture is grabbed
    // before that and returned by value.
    static PaintedBox paintBox(bool checked, bool enabled)
    {
        QWidget page;
        page.setAutoFillBackground(true);
        auto* box = new QCheckBox(&page);
        box->setChecked(checked);
        box->setEnabled(enabled);
        // The 10-pixel offset leaves window fill around the indicator, and translated(box->pos())
        // later moves the style's box-relative rectangle into page coordinates to match.
        box->move(10, 10);
        page.resize(60, 40);
        page.show();
        // A page that never gets exposed yields an empty result instead of failing here, so the
        // caller's isEmpty check reports it.
        if (!QTest::qWaitForWindowExposed(&page)) {
            return {};
        }
        QStyleOptionButton option;
        // initFrom copies the box's state, rectangle and palette, so the style measures the
        // indicator with the same geometry it painted.
        option.initFrom(box);
        return {page.grab().toImage(),
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos())};
    }

    // A radio button painted on a page, as paintBox does for a check box.
    static PaintedBox paintRadio(bool checked)
    {
        QWidget page;
        page.setAutoFillBackground(true);
        auto* radio = new QRadioButton(&page);
        radio->setChecked(checked);
        radio->move(10, 10);
        page.resize(60, 40);
        page.show();
        // As in paintBox, an unexposed page yields an empty result for the caller to catch.
        if (!QTest::qWaitForWindowExposed(&page)) {
            return {};
        }
        QStyleOptionButton option;
        option.initFrom(radio);
        return {
            page.grab().toImage(),
            radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio).translated(radio->pos())};
    }

private slots:
    // Runs first: a fresh process has loaded no typeface yet.
    void missingTypefacesAreLoggedAndStartUpGoesOn()
    {
        // ignoreMessage both silences and requires each warning, so a typeface whose failure goes
        // unlogged fails the test.
        for (const char* name : {"Inter", "Fraunces", "JetBrainsMono"}) {
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("Failed to load bundled font %1").arg(QString::fromLatin1(name))));
        }
        // A resource folder that doesn't exist makes every load fail; the checks that follow show
        // the style sheet, palette and icon are installed anyway.
        qh::ui::applyTheme(QStringLiteral(":/no/such/folder"));

        QCOMPARE(qApp->styleSheet(), qh::ui::applicationStyleSheet());
        // The style sheet wraps the widget style; without it the style underneath shows.
        qApp->setStyleSheet(QString());
        // Clearing the style sheet exposes the style it wraps; it is put back straight after so
        // later slots run against the themed application.
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        qApp->setStyleSheet(qh::ui::applicationStyleSheet());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0a, 0x0b, 0x0d));
        // The disabled text colour is checked separately because the disabled rows of later tests
        // depend on it.
        QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(0x4a, 0x47, 0x42));
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void bundledTypefacesLoad()
    {
        // Any load warning now fails the test, unlike the previous slot where the same warnings
        // were expected.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Failed to load bundled font")));
        // The count is expected to match the three families checked below.
        QCOMPARE(qh::ui::loadBundledFonts(), 3);
        // Fraunces comes only with the program, so finding it proves the bundle was read.
        const QStringList families = QFontDatabase::families();
        for (const char* family : {"Inter", "Fraunces", "JetBrains Mono"}) {
            QVERIFY2(families.contains(QString::fromLatin1(family)), family);
        }
    }

    void iconComesInNineSizes()
    {
        // The expected list is built in order, and QCOMPARE on lists also checks order, so the
        // sizes must come back smallest first.
        QList<QSize> expected;
        for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
            expected << QSize(size, size);
        }
        QCOMPARE(qh::ui::appIcon().availableSizes(), expected);
    }

    void labelKindsTakeTheirColours_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QColor>("colour");
        // An empty severity means the property is never set on the label.
        QTest::newRow("title") << "title" << QString() << QColor(0xf5, 0xf3, 0xee);
        QTest::newRow("subtitle") << "subtitle" << QString() << QColor(0xa8, 0xa2, 0x99);
        QTest::newRow("hint") << "hint" << QString() << QColor(0x8a, 0x85, 0x7d);
        QTest::newRow("totp code") << "totpCode" << QString() << QColor(0xd4, 0xff, 0x3a);
        // Without a severity a finding heading shares the subtitle's colour; the next two rows
        // show the severity selector overriding it.
        QTest::newRow("finding heading") << "findingHeading" << QString() << QColor(0xa8, 0xa2, 0x99);
        QTest::newRow("critical finding heading") << "findingHeading"
                                                  << "critical" << QColor(0xff, 0x55, 0x44);
        QTest::newRow("high finding heading") << "findingHeading"
                                              << "high" << QColor(0xff, 0xb5, 0x47);
    }

    void labelKindsTakeTheirColours()
    {
        QFETCH(QString, kind);
        QFETCH(QString, severity);
        QFETCH(QColor, colour);

        // With no parent the label is owned by the unique_ptr and freed at the end of the slot.
        std::unique_ptr<QLabel> label(qh::ui::makeLabel(QStringLiteral("Text"), kind, nullptr));
        if (!severity.isEmpty()) {
            label->setProperty("severity", severity);
        }
        // Polishing applies the application's style sheet, so the palette read next reflects the
        // kind selector rather than the default palette.
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    }

    void changedKindPropertyRestylesAfterRepolish()
    {
        std::unique_ptr<QLabel> label(
            qh::ui::makeLabel(QStringLiteral("Weak passwords"), QStringLiteral("findingHeading"), nullptr));
        label->ensurePolished();
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xa8, 0xa2, 0x99));
        label->setProperty("severity", QStringLiteral("critical"));
        // Setting a property does not restyle by itself; unpolish then polish makes the style
        // sheet match selectors against the new property value.
        label->style()->unpolish(label.get());
        label->style()->polish(label.get());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xff, 0x55, 0x44));
    }

    void textReachesAA_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<QColor>("background");

        // Field text sits on this fill, not on the window, so field rows are measured against it.
        const QColor field(0x11, 0x13, 0x17);
        QTest::newRow("title") << "label"
                               << "title" << true << QPalette::WindowText << window;
        QTest::newRow("subtitle") << "label"
                                  << "subtitle" << true << QPalette::WindowText << window;
        QTest::newRow("field label") << "label"
                                     << "fieldLabel" << true << QPalette::WindowText << window;
        QTest::newRow("hint") << "label"
                              << "hint" << true << QPalette::WindowText << window;
        // Quiet and field rows leave the kind empty because textReachesAA picks the factory from
        // the widget column alone.
        QTest::newRow("quiet button") << "quiet" << QString() << true << QPalette::ButtonText << window;
        // A disabled quiet button still tells something, such as when a code can be sent again.
        QTest::newRow("quiet button, disabled") << "quiet" << QString() << false << QPalette::ButtonText << window;
        QTest::newRow("field text") << "field" << QString() << true << QPalette::Text << field;
        QTest::newRow("field placeholder") << "field" << QString() << true << QPalette::PlaceholderText << field;
    }

    void textReachesAA()
    {
        QFETCH(QString, widget);
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(QColor, background);

        std::unique_ptr<QWidget> subject;
        // Any widget value other than label or quiet falls through to a field.
        if (widget == QStringLiteral("label")) {
            subject.reset(qh::ui::makeLabel(QStringLiteral("Text"), kind, nullptr));
        } else if (widget == QStringLiteral("quiet")) {
            subject.reset(qh::ui::makeQuietButton(QStringLiteral("Text"), QStringLiteral("button"), nullptr));
        } else {
            subject.reset(qh::ui::makeField(QStringLiteral("field"), nullptr));
        }
        subject->setEnabled(enabled);
        subject->ensurePolished();
        // An enabled widget is read from the Active group and a disabled one from the Disabled
        // group, so each row measures the colour actually drawn in that state.
        const QColor text = subject->palette().color(enabled ? QPalette::Active : QPalette::Disabled, role);
        // 4.5:1 is the AA level for ordinary text; on failure the message shows both colour names
        // and the ratio to two decimals.
        QVERIFY2(contrast(text, background) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                                   .arg(text.name(), background.name())
                                                                   .arg(contrast(text, background), 0, 'f', 2)));
    }

    void checkBoxIndicatorStandsOut_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("unticked") << false;
        QTest::newRow("ticked") << true;
    }

    void checkBoxIndicatorStandsOut()
    {
        QFETCH(bool, checked);
        // An unexposed page leaves the indicator empty, which the next check turns into a failure.
        const auto [image, indicator] = paintBox(checked, true);
        QVERIFY(!indicator.isEmpty());
        // The box's outline against the window: a control needs 3:1.
        QVERIFY2(strongestContrast(image, indicator, window) >= 3.0,
                 qPrintable(QString::number(strongestContrast(image, indicator, window), 'f', 2)));
        if (checked) {
            // The tick is drawn on the lime fill, so a ticked box reads as ticked and not just as filled.
            const QColor lime(0xd4, 0xff, 0x3a);
            // Shrinking by 3 pixels on each side drops the outline, so a 16-pixel indicator leaves
            // its inner 10 by 10; against the lime fill only the tick can reach 3:1.
            QVERIFY(strongestContrast(image, indicator.adjusted(3, 3, -3, -3), lime) >= 3.0);
        }
    }

    // A switch greyed out while it works (turning Hello on) still shows that it is ticked:
    // against the fill of an unticked disabled box and against the tick's ink alike.
    void aDisabledBoxStillShowsItsTick()
    {
        const auto [image, indicator] = paintBox(true, false);
        QVERIFY(!indicator.isEmpty());
        // The inner area is measured against the window colour, so the disabled tick or its fill
        // must stand apart from the dark background.
        const double contrast = strongestContrast(image, indicator.adjusted(3, 3, -3, -3), QColor(0x0a, 0x0b, 0x0d));
        QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast, 'f', 2)));
    }

    // Password or passphrase: which one is chosen must show at a glance on the dark window.
    void selectedRadioStandsOut()
    {
        const auto [off, offIndicator] = paintRadio(false);
        // Both pages are built the same way, so the indicator sits at the same place and the
        // middle pixels can be compared directly.
        const auto [on, onIndicator] = paintRadio(true);
        QVERIFY(!offIndicator.isEmpty());
        // Equal rectangles are what make comparing one picture's pixel with the other's
        // meaningful.
        QCOMPARE(onIndicator, offIndicator);
        // The ring against the window: a control needs 3:1.
        QVERIFY2(strongestContrast(off, offIndicator, window) >= 3.0,
                 qPrintable(QString::number(strongestContrast(off, offIndicator, window), 'f', 2)));
        // The chosen one's middle against the same spot of the other one.
        const QPoint middle = onIndicator.center();
        // The middle pixel of the chosen button is compared with the same pixel unchosen, so a
        // mark that only changes the ring would fail.
        const double marked = contrast(on.pixelColor(middle), off.pixelColor(middle));
        QVERIFY2(marked >= 3.0, qPrintable(QString::number(marked, 'f', 2)));
    }

    void scrollBarHandleStandsOut()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        auto* bar = new QScrollBar(Qt::Vertical, &page);
        // A range well beyond the page step gives the bar a handle to draw along its 300-pixel
        // track.
        bar->setRange(0, 1000);
        bar->setPageStep(100);
        bar->resize(bar->sizeHint().width(), 300);
        page.resize(bar->width(), 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = page.grab().toImage();
        // The handle's place is not worked out, so the whole picture is searched and any pixel
        // reaching 3:1 passes.
        QVERIFY(strongestContrast(image, image.rect(), window) >= 3.0);
    }

    void emojiFallBackToTheColourTypeface_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("Inter") << "Inter";
        QTest::newRow("Fraunces") << "Fraunces";
        QTest::newRow("JetBrains Mono") << "JetBrains Mono";
    }

    void emojiFallBackToTheColourTypeface()
    {
        QFETCH(QString, family);

        // Without the emoji typeface installed the run check below could not pass, so its absence
        // is reported on its own.
        QVERIFY2(QFontDatabase::families().contains(qh::ui::emojiFontFamily), "scripts/setup installs it");
        // One line is laid out so the text is shaped and split into glyph runs by font.
        QTextLayout layout(QStringLiteral("Robin \U0001F98A"), QFont(family));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        // Glyph index 0 is the missing-glyph slot; a run from the emoji typeface counts as drawn
        // only if none of its glyphs is 0, and the last such run decides.
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.rawFont().familyName() == qh::ui::emojiFontFamily) {
                drawn = !run.glyphIndexes().contains(0);
            }
        }
        QVERIFY2(drawn, "the fox is not drawn from the emoji typeface");
    }

    void buttonKindsPaintTheirBackground_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("background");
        QTest::newRow("primary") << "primary" << true << QColor(0xd4, 0xff, 0x3a);
        QTest::newRow("primary, disabled") << "primary" << false << QColor(0x23, 0x28, 0x30);
        QTest::newRow("secondary") << "secondary" << true << QColor(0x1c, 0x20, 0x27);
        // Set apart from an enabled one, so that a button that will not act does not look as if it would.
        QTest::newRow("secondary, disabled") << "secondary" << false << QColor(0x11, 0x13, 0x17);
    }

    void buttonKindsPaintTheirBackground()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        QFETCH(QColor, background);

        std::unique_ptr<QPushButton> button;
        if (kind == QStringLiteral("primary")) {
            // An empty label keeps text away from the centre pixel, which then shows only the
            // button's fill.
            button.reset(qh::ui::makePrimaryButton(QString(), QStringLiteral("button"), nullptr));
        } else {
            button.reset(qh::ui::makeSecondaryButton(QString(), QStringLiteral("button"), nullptr));
        }
        button->setEnabled(enabled);
        // The button is grabbed without being shown; at 120 by 42 the sampled pixel is (60, 21).
        button->resize(120, 42);
        const QImage image = button->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), background);
    }

    // Controls the keyboard reaches show it with a ring that stands out 3:1 from the window.
    void focusShowsARing_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("drop-down") << "comboBox";
        QTest::newRow("star") << "itemFavorite";
        QTest::newRow("star of a favourite") << "itemFavorite favorite";
    }

    void focusShowsARing()
    {
        QFETCH(QString, control);
        QWidget page;
        page.setAutoFillBackground(true);
        // The decoy takes focus first so the control's resting look is captured before it gains
        // focus.
        auto* decoy = new QPushButton(&page);
        decoy->move(0, 80);
        QWidget* shown = nullptr;
        if (control == QLatin1String("comboBox")) {
            auto* box = new QComboBox(&page);
            box->addItems({QStringLiteral("Sort by name"), QStringLiteral("Recently used")});
            shown = box;
        } else {
            shown = qh::ui::makeQuietButton(QStringLiteral("\u2606"), QStringLiteral("itemFavorite"), &page);
            // The favorite property is true only for the row whose control string ends in
            // favorite.
            shown->setProperty("favorite", control.endsWith(QLatin1String("favorite")));
        }
        shown->move(10, 10);
        page.resize(200, 120);
        page.show();
        // Focus only reaches widgets of an active window, so the slot waits for activation before
        // moving focus.
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));

        // The left edge, away from the rounded corners: the glyph or text never reaches it.
        const auto edge = [shown] {
            const QImage image = shown->grab().toImage();
            // A strip two pixels wide at the left edge over the middle third of the height, so for
            // a 30-pixel control rows 10 to 19 are read.
            return strongestContrast(image, QRect(0, image.height() / 3, 2, image.height() / 3), window);
        };
        decoy->setFocus();
        const double resting = edge();
        shown->setFocus();
        // Focus can arrive late, so QTRY_VERIFY polls until it does before the focused picture is
        // taken.
        QTRY_VERIFY(shown->hasFocus());
        const double focused = edge();
        // Both bounds are required: the ring must reach 3:1 when focused and stay below it at
        // rest, so a permanent border does not pass.
        QVERIFY2(focused >= 3.0 && resting < 3.0,
                 qPrintable(QStringLiteral("resting %1, focused %2").arg(resting, 0, 'f', 2).arg(focused, 0, 'f', 2)));
    }
};

// QTEST_MAIN creates the application and runs the private slots in the order they are declared,
// which the first slot relies on.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
