/*
 * Checks colour theming from the parsing of colour text up to the pixels of a painted splitter
 * handle. The parsing and class lookup tests call QVColorTheme directly, while the others go
 * through the one shared QVColorThemeManager, which picks its theme from the ArticleThemeIndex
 * setting. That setting and the manager's current theme outlive a test, so a test that depends on
 * the selected theme first selects its own. Table-driven tests come in pairs: the slot ending in
 * _data fills the rows, and Qt Test runs its partner once per row.
 */
#include "ColorThemePalette.h"
#include "QVColorTheme.h"
#include "QVColorThemeManager.h"
#include "QVSplitViewInner.h"
#include "QVSplitViewOuter.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Compares channel by channel with a tolerance of 1/4096, about 0.00024. That absorbs float
// rounding but still catches one step on the 0-255 scale, about 0.0039. Validity is checked first
// because an invalid QColor reads as black and could otherwise match it. A failed check returns
// only from this helper, so the calling test goes on to its next line.
void compareColor(const QColor& actual, const QColor& expected) {
    QVERIFY2(actual.isValid(), "no colour");
    const float tolerance = 1.0f / 4096.0f;
    QVERIFY2(qAbs(actual.redF() - expected.redF()) < tolerance, qPrintable(actual.name(QColor::HexArgb)));
    QVERIFY2(qAbs(actual.greenF() - expected.greenF()) < tolerance, qPrintable(actual.name(QColor::HexArgb)));
    QVERIFY2(qAbs(actual.blueF() - expected.blueF()) < tolerance, qPrintable(actual.name(QColor::HexArgb)));
    QVERIFY2(qAbs(actual.alphaF() - expected.alphaF()) < tolerance, qPrintable(actual.name(QColor::HexArgb)));
}

// What the views ask of every theme.
const QMap<QString, QStringList>& themedProperties() {
    // Built on the first call and kept, so callers may hold references and iterators into it. The
    // keys are the class names handed to getColor, and a property added here becomes required of
    // the themes that everyThemeDefinesEveryColor visits.
    static const QMap<QString, QStringList> table{
        {QStringLiteral("Sidebar"),
         {"background-color",
          "text-color",
          "selected-text-color",
          "icon-tint-color",
          "selected-icon-tint-color",
          "group-text-color",
          "group-icon-tint-color",
          "icon-border-color",
          "badge-background-color",
          "selected-badge-background-color",
          "badge-text-color",
          "selected-badge-text-color",
          "selection-background-start-color",
          "selection-background-end-color",
          "selection-background-top-line-color",
          "selection-background-bottom-line-color",
          "inactive-selection-background-start-color",
          "inactive-selection-background-end-color",
          "inactive-selection-background-top-line-color",
          "inactive-selection-background-bottom-line-color"}},
        {QStringLiteral("BookmarkList"),
         {"background-color", "group-background-color", "group-text-color", "row-separator-color",
          "selection-background-color", "text-color", "selected-text-color", "date-text-color",
          "selected-date-text-color", "header-text-color", "selected-header-text-color", "host-text-color",
          "selected-host-text-color"}},
        {QStringLiteral("ArticleView"),
         {"background-color", "content-background-color", "text-color", "text-shadow-color"}},
        {QStringLiteral("SplitViewOuter"), {"divider-color"}},
        {QStringLiteral("SplitViewInner"), {"divider-color"}},
    };
    return table;
}

} // namespace

// Slots share the settings file set up in initTestCase and the manager singleton, so what one test
// selects is still selected when the next begins.
class TestColorTheme : public QObject {
    Q_OBJECT
    SettingsFolder m_dir;

    // The setting has to be written before the reset: the manager holds on to its current theme
    // until resetColorTheme, as themeStaysUntilReset shows. The index is not checked, which lets
    // tests pass 7 or 9 to get no theme at all.
    void selectTheme(qint64 index) {
        UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("ArticleThemeIndex"));
        QVColorThemeManager::sharedManager().resetColorTheme();
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots, so the theme indexes they write go to a file in
    // m_dir and not to the user's own settings.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }

    void convertsColorValues_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected"); // invalid: no colour

        // 0x80 is 128, so the middle channel is 128/255, about 0.502, whether the text is
        // hexadecimal or decimal.
        const QColor orange = QColor::fromRgbF(1.0f, 128.0f / 255.0f, 0.0f, 1.0f);
        QTest::newRow("hash") << QStringLiteral("#FF8000") << orange;
        QTest::newRow("0x lower case") << QStringLiteral("0xff8000") << orange;
        QTest::newRow("0X") << QStringLiteral("0Xff8000") << orange;
        QTest::newRow("blanks inside and around") << QStringLiteral("  # ff 80\n00 ") << orange;
        // The trailing 33 is not taken as alpha: the expected colour is still fully opaque.
        QTest::newRow("digits after the sixth ignored") << QStringLiteral("#ff800033") << orange;
        // The CSS short form is not expanded to six digits; it gives no colour.
        QTest::newRow("three digits") << QStringLiteral("#f80") << QColor();
        QTest::newRow("rgb") << QStringLiteral("RGB(255,128,0)") << orange;
        QTest::newRow("rgb lower case with blanks") << QStringLiteral("rgb(255, 128, 0)") << orange;
        QTest::newRow("rgba fraction alpha") << QStringLiteral("rgba(255, 128, 0, 0.5)")
                                             << QColor::fromRgbF(1.0f, 128.0f / 255.0f, 0.0f, 0.5f);
        // Without a decimal point the 1 means 1/255, almost transparent, where CSS would read it
        // as opaque.
        QTest::newRow("rgba integer alpha is on the 0-255 scale")
            << QStringLiteral("rgba(255, 128, 0, 1)")
            << QColor::fromRgbF(1.0f, 128.0f / 255.0f, 0.0f, 1.0f / 255.0f);
        QTest::newRow("rgba with three numbers") << QStringLiteral("rgba(255, 128, 0)") << QColor();
        QTest::newRow("rgb ignores a fourth number") << QStringLiteral("rgb(255, 128, 0, 0.5)") << orange;
        // Here 0.5 is taken as it stands. It differs from 128/255 by about 0.002, more than
        // compareColor allows, so the two notations can't be confused unnoticed.
        QTest::newRow("fractions") << QStringLiteral("rgb(1.0, 0.5, 0)")
                                   << QColor::fromRgbF(1.0f, 0.5f, 0.0f);
        QTest::newRow("integer 1 is 1/255")
            << QStringLiteral("rgb(1, 1, 1)") << QColor::fromRgbF(1 / 255.0f, 1 / 255.0f, 1 / 255.0f);
        QTest::newRow("out of range is clamped")
            << QStringLiteral("rgb(999, 0, 0)") << QColor::fromRgbF(1, 0, 0);
        // The third number is HSV value, not HSL lightness: 128 gives a half-bright blue, where a
        // lightness of one half would give full blue.
        QTest::newRow("hsl is hue, saturation, brightness")
            << QStringLiteral("hsl(170, 255, 128)")
            << QColor::fromHsvF(170.0f / 255.0f, 1.0f, 128.0f / 255.0f);
        // Full brightness at full saturation is pure red; read as HSL lightness, 255 would give
        // white.
        QTest::newRow("hsla") << QStringLiteral("HSLA(0, 255, 255, 0.25)")
                              << QColor::fromRgbF(1, 0, 0, 0.25f);
        QTest::newRow("a name") << QStringLiteral("red") << QColor();
        QTest::newRow("empty") << QString() << QColor();
    }
    void convertsColorValues() {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        const QColor color = QVColorTheme::toColor(text);
        // Rows without a colour end here, since compareColor demands a valid one. On failure the
        // message shows the colour that was wrongly produced.
        if (!expected.isValid()) {
            QVERIFY2(!color.isValid(), qPrintable(color.name(QColor::HexArgb)));
            return;
        }
        compareColor(color, expected);
    }

    // Looks at the HSV parts directly: 170/255 is about 0.667 of a turn, or 240 degrees. Had 170
    // been taken as degrees, the hue would be about 0.472.
    void hslHueIsAFractionOfAFullTurn() {
        const QColor color = QVColorTheme::toColor(QStringLiteral("hsl(170, 255, 128)"));
        QVERIFY(qAbs(color.hsvHueF() - 170.0f / 255.0f) < 0.001f);
        QVERIFY(qAbs(color.hsvSaturationF() - 1.0f) < 0.001f);
        QVERIFY(qAbs(color.valueF() - 128.0f / 255.0f) < 0.001f);
    }

    // The pattern need not match at the start: the x is skipped and "ab" matches. Entry 0 is the
    // whole match and the groups follow, so three groups give four entries. The optional (c) keeps
    // its place as a null string, which leaves (b) at index 3. No match at all gives an empty
    // optional, not an empty list.
    void capturedStringsMarkGroupsThatTookNoPart() {
        const auto captured =
            QVColorTheme::getCapturedStrings(QStringLiteral("xab"), QStringLiteral("(a)(c)?(b)"));
        QVERIFY(captured.has_value());
        QCOMPARE(captured->size(), 4);
        QCOMPARE(captured->at(0), QStringLiteral("ab"));
        QVERIFY(captured->at(2).isNull());
        QCOMPARE(captured->at(3), QStringLiteral("b"));
        QVERIFY(!QVColorTheme::getCapturedStrings(QStringLiteral("xyz"), QStringLiteral("a")).has_value());
    }

    void classChainsPreferTheMostSpecificClass() {
        // A chain is written from general to specific and comes back reversed, so a lookup that
        // walks the list meets the most specific class first.
        QCOMPARE(QVColorTheme::getClasses(QStringLiteral("A:B:C")),
                 (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));

        QVColorTheme theme(QStringLiteral("Chain"), 99, QStringLiteral("chain"), QStringLiteral("chain.css"),
                           false, false);
        const QString chain = QStringLiteral("General:Specific");
        // Both classes define this property: the chain yields the value of Specific, and General
        // alone yields its own.
        compareColor(theme.getColor(QStringLiteral("background-color"), chain), QColor(0x40, 0x50, 0x60));
        compareColor(theme.getColor(QStringLiteral("background-color"), QStringLiteral("General")),
                     QColor(0x10, 0x20, 0x30));
        compareColor(theme.getColor(QStringLiteral("text-color"), chain), QColor::fromRgbF(1, 1, 1, 0.5f));
        // The raw text of the property is returned, not a converted colour, so it can be an rgba()
        // form in spite of the method's name.
        QCOMPARE(theme.getHexColor(QStringLiteral("text-color"), chain),
                 QStringLiteral("rgba(255, 255, 255, 0.5)"));
        // Having a property and having a usable colour are separate questions: this one is found
        // through the chain, yet its value converts to no colour. General alone lacks it, so it
        // comes from Specific.
        QVERIFY(theme.hasPropertyWithClass(QStringLiteral("border-color"), chain));
        QVERIFY(!theme.getColor(QStringLiteral("border-color"), chain).isValid());
        QVERIFY(!theme.hasPropertyWithClass(QStringLiteral("border-color"), QStringLiteral("General")));
        QVERIFY(!theme.getColor(QStringLiteral("missing"), chain).isValid());
        QVERIFY(theme.getHexColor(QStringLiteral("missing"), chain).isNull());
    }

    // The values in a row must follow the order of the addColumn calls; plain string literals are
    // stored as QString.
    void settingSelectsTheTheme_data() {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("cssFilename");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("vibrant");
        QTest::newRow("0") << qint64(0) << "Light"
                           << "light"
                           << "light.css" << false << true;
        QTest::newRow("1") << qint64(1) << "Dark"
                           << "dark"
                           << "dark.css" << true << true;
        QTest::newRow("2") << qint64(2) << "Greenlette"
                           << "greenlette"
                           << "greenlette.css" << false << false;
        // The display name and the file name differ by more than case here, so this row shows that
        // the two are kept apart.
        QTest::newRow("3") << qint64(3) << "Corporate"
                           << "corporation"
                           << "corporation.css" << false << false;
        QTest::newRow("4") << qint64(4) << "Black"
                           << "black"
                           << "black.css" << true << true;
    }
    // Only the index is fetched, as QTEST looks up the expected value by column name. For index 3
    // the style sheet address comes out as qrc:/themes/corporation.css.
    void settingSelectsTheTheme() {
        QFETCH(qint64, index);
        selectTheme(index);
        QVColorThemeManager& manager = QVColorThemeManager::sharedManager();
        QVColorTheme* theme = manager.colorTheme();
        QVERIFY(theme);
        QTEST(theme->name(), "name");
        QTEST(theme->filename(), "filename");
        QTEST(theme->cssFilename(), "cssFilename");
        QTEST(theme->isDark(), "dark");
        QTEST(theme->isVibrant(), "vibrant");
        QCOMPARE(manager.themeIndex(), quint64(index));
        QCOMPARE(manager.cssURL(), QUrl(QStringLiteral("qrc:/themes/") + theme->cssFilename()));
    }

    // Rows go by position in the manager's list and don't touch the setting. The bound of 5 is
    // fixed: a longer list needs a higher one to be covered, and a shorter one would be read past
    // its end.
    void everyThemeDefinesEveryColor_data() {
        QTest::addColumn<int>("position");
        for (int i = 0; i < 5; ++i)
            QTest::newRow(qPrintable(QVColorThemeManager::sharedManager().colorLists().at(i)->name())) << i;
    }
    void everyThemeDefinesEveryColor() {
        QFETCH(int, position);
        QVColorTheme& theme = *QVColorThemeManager::sharedManager().colorLists().at(position);
        // The first missing colour ends the row, so the message names the class, property and
        // theme file to look in.
        for (auto cls = themedProperties().cbegin(); cls != themedProperties().cend(); ++cls)
            for (const QString& property : cls.value())
                QVERIFY2(
                    theme.getColor(property, cls.key()).isValid(),
                    qPrintable(QStringLiteral("%1 %2 in %3").arg(cls.key(), property, theme.filename())));
        // The raw article background goes into a page script, so it has to be a CSS colour.
        QVERIFY(theme.getHexColor(QStringLiteral("background-color"), QStringLiteral("ArticleView"))
                    .startsWith(QLatin1Char('#')));
    }

    // Without a theme the manager still answers: a null theme, an invalid colour, a null string
    // and an empty address. Callers must therefore check colorTheme() before using it.
    void unknownIndexGivesNoTheme() {
        selectTheme(7);
        QVColorThemeManager& manager = QVColorThemeManager::sharedManager();
        QVERIFY(!manager.colorTheme());
        QVERIFY(
            !manager.colorForKey(QStringLiteral("background-color"), QStringLiteral("Sidebar")).isValid());
        QVERIFY(
            manager.hexColorForKey(QStringLiteral("background-color"), QStringLiteral("Sidebar")).isNull());
        QVERIFY(manager.cssURL().isEmpty());
        // Nothing was cached: a valid setting is picked up without a reset.
        UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("ArticleThemeIndex"));
        QVERIFY(manager.colorTheme());
        QCOMPARE(manager.colorTheme()->name(), QStringLiteral("Dark"));
    }

    void themeStaysUntilReset() {
        selectTheme(0);
        QVColorThemeManager& manager = QVColorThemeManager::sharedManager();
        const QColor light =
            manager.colorForKey(QStringLiteral("background-color"), QStringLiteral("BookmarkList"));
        // Written directly and not through selectTheme, whose reset would hide what is being
        // tested.
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("ArticleThemeIndex"));
        QCOMPARE(manager.colorForKey(QStringLiteral("background-color"), QStringLiteral("BookmarkList")),
                 light);
        QCOMPARE(manager.colorTheme()->name(), QStringLiteral("Light"));

        // The spies are made after selectTheme(0), which resets as well, so they count just the
        // one reset below.
        QSignalSpy willChange(&manager, &QVColorThemeManager::colorThemeWillChange);
        QSignalSpy didChange(&manager, &QVColorThemeManager::colorThemeDidChange);
        manager.resetColorTheme();
        QCOMPARE(willChange.count(), 1);
        QCOMPARE(didChange.count(), 1);
        QCOMPARE(manager.colorTheme()->name(), QStringLiteral("Black"));
        QVERIFY(manager.colorForKey(QStringLiteral("background-color"), QStringLiteral("BookmarkList")) !=
                light);
    }

    void darkThemesGiveADarkPalette_data() {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<bool>("dark");
        QTest::newRow("Light") << qint64(0) << false;
        QTest::newRow("Dark") << qint64(1) << true;
        QTest::newRow("Greenlette") << qint64(2) << false;
        QTest::newRow("Corporate") << qint64(3) << false;
        QTest::newRow("Black") << qint64(4) << true;
        QTest::newRow("no theme") << qint64(9) << false;
    }
    // The input palette is light, with a window grey of 238 and black text, so a dark Window or
    // light WindowText must come from the theme. Light themes, and no theme, have to hand the
    // palette back unchanged.
    void darkThemesGiveADarkPalette() {
        QFETCH(qint64, index);
        QFETCH(bool, dark);
        selectTheme(index);
        QPalette desktop;
        desktop.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
        desktop.setColor(QPalette::WindowText, Qt::black);
        const QPalette palette =
            colortheme::paletteForTheme(QVColorThemeManager::sharedManager().colorTheme(), desktop);
        if (!dark) {
            QCOMPARE(palette, desktop);
            return;
        }
        for (auto [background, foreground] :
             {std::pair{QPalette::Window, QPalette::WindowText}, std::pair{QPalette::Base, QPalette::Text},
              std::pair{QPalette::Button, QPalette::ButtonText}}) {
            // Lightness runs from 0 to 255. Backgrounds under 110 and text over 170 keep at least
            // 60 steps between them, without tying the test to exact theme colours.
            QVERIFY2(palette.color(QPalette::Active, background).lightness() < 110,
                     qPrintable(QString::number(background)));
            QVERIFY2(palette.color(QPalette::Active, foreground).lightness() > 170,
                     qPrintable(QString::number(foreground)));
        }
        // Disabled text has to stay distinguishable from active text after the recolouring.
        QVERIFY(palette.color(QPalette::Disabled, QPalette::Text) !=
                palette.color(QPalette::Active, QPalette::Text));
        QCOMPARE(palette.color(QPalette::Base),
                 QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("background-color"),
                                                                  QStringLiteral("BookmarkList")));
    }

    void splitViewsPaintThemedDividers_data() {
        QTest::addColumn<bool>("outer");
        QTest::newRow("outer") << true;
        QTest::newRow("inner") << false;
    }
    void splitViewsPaintThemedDividers() {
        QFETCH(bool, outer);
        selectTheme(1);
        std::unique_ptr<QVThemedSplitView> splitView;
        if (outer)
            splitView = std::make_unique<QVSplitViewOuter>();
        else
            splitView = std::make_unique<QVSplitViewInner>();
        // The splitter takes ownership of the labels and deletes them along with itself.
        splitView->addWidget(new QLabel(QStringLiteral("left")));
        splitView->addWidget(new QLabel(QStringLiteral("right")));
        splitView->setHandleWidth(6);
        splitView->resize(400, 200);
        splitView->show();
        // The handle gets its final place and size only once the splitter is laid out, so wait for
        // the window before grabbing it.
        QVERIFY(QTest::qWaitForWindowExposed(splitView.get()));
        const QString cls = outer ? QStringLiteral("SplitViewOuter") : QStringLiteral("SplitViewInner");
        const QColor expected =
            QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("divider-color"), cls);
        QCOMPARE(splitView->dividerColor(), expected);
        // Handle 1 is the one between the two labels; QSplitter keeps handle 0 hidden.
        QSplitterHandle* handle = splitView->handle(1);
        QVERIFY(handle);
        const QImage image = handle->grab().toImage();
        QVERIFY(!image.isNull());
        // The centre pixel is sampled to stay clear of the handle's edges. rgb() reduces both
        // sides to 8 bits per channel, as the grabbed image may hold less precision than the
        // theme's colour.
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), expected.rgb());
    }
};

// Creates the QApplication that the splitter and palette tests need, then runs the slots.
QTEST_MAIN(TestColorTheme)
#include "tst_colortheme.moc"
