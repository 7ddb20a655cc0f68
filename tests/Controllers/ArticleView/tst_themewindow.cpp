/*
 * Opens a reading window on one story under five colour themes and measures whether the article's
 * text and the toolbar's icons reach a contrast ratio of 4.5. The text's colours are read back
 * from the live page by script, blended with the theme's own background colour and only then
 * measured, while icon colours are averaged from rendered pixels. Each theme runs twice: stored
 * before the window opens, and stored afterwards and announced by a notification. The theme index
 * travels through the standard user defaults, so it has to be written before the theme manager is
 * reset.
 */
#include "ReadingWindow.h"

#include "ArticlePaneLoader.h"
#include "NotificationCenter.h"
#include "QVColorTheme.h"
#include "QVColorThemeManager.h"
#include "ToolbarController.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Undoes the sRGB curve for a channel from 0 to 1, so the weights below apply to linear light.
    // A channel of 0.5 becomes about 0.214.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05).
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" as the page computes it.
QColor cssColor(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("rgba?\\(([\\d.]+),\\s*([\\d.]+),\\s*([\\d.]+)(?:,\\s*([\\d.]+))?\\)"));
    const QRegularExpressionMatch m = re.match(text);
    // Text in another notation gives an invalid colour, which the test's polling counts as a ratio
    // of 0.
    if (!m.hasMatch())
        return QColor();
    QColor c(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // With rgb() the fourth group captures nothing and the colour stays opaque.
    if (!m.captured(4).isEmpty())
        c.setAlphaF(m.captured(4).toDouble());
    return c;
}

// The colour drawn: the text's over the background, as its own alpha and its elements' opacity let
// the background through.
QColor blended(const QColor& text, double opacity, const QColor& background) {
    // An alpha of 0.5 under an opacity of 0.8 gives 0.4, so black text on white is drawn with each
    // channel at 0.6.
    const double a = text.alphaF() * opacity;
    return QColor::fromRgbF(text.redF() * a + background.redF() * (1 - a),
                            text.greenF() * a + background.greenF() * (1 - a),
                            text.blueF() * a + background.blueF() * (1 - a));
}

// The mean colour of an icon's drawn pixels.
QColor inkOf(const QImage& image) {
    double r = 0, g = 0, b = 0, n = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            // Faint edge pixels are left out, so smoothing does not pull the mean away from the
            // ink.
            if (c.alpha() < 200)
                continue;
            r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
        }
    // With no solid pixel there is nothing to divide by; the invalid colour makes the test pass
    // over that icon.
    return n ? QColor::fromRgbF(r / n, g / n, b / n) : QColor();
}

// The members are built in order after the base, as the settings file and the feed both need the
// base's store.
struct ThemeWindow : ReadingWindow {
    UserDefaults defaults{store.dir.filePath(QStringLiteral("window.ini"))};
    Feed* feed = store.feed(account, QStringLiteral("Larks"));
    FeedStory* story = nullptr;

    ThemeWindow() {
        story = addStory(feed, QStringLiteral("Morning song"), server.url(QStringLiteral("/morning")), 5, 3);
        // The paragraph and the link both have to be there, because the test looks up a p and an a
        // inside the article's text.
        story->setHtml(QStringLiteral(
            "<p>The lark sings at dawn. <a href=\"http://127.0.0.1:9/more\">More songs</a></p>"));
    }
    // Selects the feed in the outline, waits for the story to reach the list, then selects its
    // row. The row number exists only once the list is filled, so the wait cannot be skipped;
    // false means the story or its page did not arrive.
    bool show() {
        const QModelIndex accountRow = window->servicesOutline()->index(0, 0);
        outlineView()->selectionModel()->setCurrentIndex(window->servicesOutline()->index(0, 0, accountRow),
                                                         QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        if (!articlepagetest::waitInEventLoop([&] { return list()->rowOfBookmark(story) >= 0; }, 20000))
            return false;
        table()->selectRowIndexes({list()->rowOfBookmark(story)});
        return readMarksDone() && pageShows(story->title());
    }
    // The element's computed colour and the product of its own and its ancestors' opacity.
    std::pair<QColor, double> computed(const QString& selector) {
        // A computed colour does not include opacity, so the script multiplies it from the element
        // up to the root. An element at 0.8 inside a parent at 0.5 gives 0.4.
        const QVariantList r =
            articlepagetest::evaluate(
                articleView()->page(),
                QStringLiteral("(function () { var e = document.querySelector('%1'); if (!e) return [];"
                               " var o = 1; for (var p = e; p && p.nodeType === 1; p = p.parentElement)"
                               " o *= parseFloat(getComputedStyle(p).opacity);"
                               " return [getComputedStyle(e).color, o]; })()")
                    .arg(selector))
                .toList();
        // A selector that matches nothing returns an empty list, which becomes an invalid colour,
        // so a page still being filled is simply polled again.
        return r.size() == 2 ? std::pair{cssColor(r[0].toString()), r[1].toDouble()}
                             : std::pair{QColor(), 0.0};
    }
};

void useTheme(qint64 index) {
    UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("ArticleThemeIndex"));
    QVColorThemeManager::sharedManager().resetColorTheme();
}

} // namespace

// Every colour theme in the real window: the article page's title, byline, text and links, and the
// toolbar's icons, stand out from their background.
class TestThemeWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE)); }
    // Qt Test calls this after a failed row too, so index 0 is stored again whatever the row did.
    void cleanup() { useTheme(0); }

    void pageAndIconsContrast_data() {
        QTest::addColumn<qint64>("theme");
        QTest::addColumn<bool>("atStart"); // chosen before the window opens, as after a restart
        // The number is what useTheme stores, and it is later compared with the index of the theme
        // in use.
        for (const auto& [name, index] :
             {std::pair{"Light", 0}, {"Dark", 1}, {"Greenlette", 2}, {"Corporate", 3}, {"Black", 4}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 at start").arg(QLatin1String(name))))
                << qint64(index) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 chosen later").arg(QLatin1String(name))))
                << qint64(index) << false;
        }
    }

    void pageAndIconsContrast() {
        QFETCH(qint64, theme);
        QFETCH(bool, atStart);
        ThemeWindow w; // its store's fixture points the settings at a file of its own
        // Rows that choose later start in theme 0, so for Light the later change goes from 0 to 0.
        useTheme(atStart ? theme : 0);
        w.open(w.defaults);
        QVERIFY(w.show());
        if (!atStart) {
            // The bars have been drawn in the first theme, as the window shows them.
            w.window->toolbarController()->toolbar()->grab();
            useTheme(theme);
            // The notification carries only its name, so the new index has to be in place before
            // it is posted.
            NotificationCenter::defaultCenter().postNotificationName(
                QStringLiteral("QVThemeDidChangeNotification"));
            QVERIFY(w.pageShows(w.story->title()));
        }
        // Without this check an ignored index would leave another theme in use, and its colours
        // could pass in place of the ones being tested.
        QVColorTheme* shown = QVColorThemeManager::sharedManager().colorTheme();
        QVERIFY(shown && qint64(shown->index()) == theme);
        const QColor page =
            shown->getColor(QStringLiteral("content-background-color"), QStringLiteral("ArticleView"));
        QVERIFY(page.isValid());

        const QList<std::pair<QString, QString>> parts{
            {QStringLiteral("title"), QStringLiteral("#ir_article_title")},
            {QStringLiteral("byline"), QStringLiteral("#ir_article_domain")},
            {QStringLiteral("body"), QStringLiteral("#ir_text_content p")},
            {QStringLiteral("link"), QStringLiteral("#ir_text_content a")}};
        for (const auto& [part, selector] : parts) {
            // The theme's sheet may arrive a moment after the page is filled.
            double ratio = 0;
            QColor drawn;
            // Polls until the part is readable or five seconds pass. The ratio and colour are
            // declared outside, so the last sample is still there for the failure message.
            articlepagetest::waitInEventLoop(
                [&] {
                    const auto [colour, opacity] = w.computed(selector);
                    drawn = colour.isValid() ? blended(colour, opacity, page) : QColor();
                    ratio = drawn.isValid() ? contrast(drawn, page) : 0;
                    // 4.5 is the WCAG AA minimum for text of normal size.
                    return ratio >= 4.5;
                },
                5000);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                                  .arg(part, drawn.name(), page.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }

        // The toolbar's icons: drawn in the theme's button ink, which stands out from the bar.
        QToolBar* bar = w.window->toolbarController()->toolbar();
        QVERIFY(bar);
        // The palette is checked apart from the icons, so a poor ink colour is told from an icon
        // drawn in the wrong colour.
        const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
        const QColor background = bar->palette().color(bar->backgroundRole());
        QVERIFY2(contrast(ink, background) >= 4.5,
                 qPrintable(ink.name() + QStringLiteral(" on ") + background.name()));
        int icons = 0;
        for (QToolButton* button : bar->findChildren<QToolButton*>()) {
            if (button->icon().isNull() || !button->isVisible())
                continue;
            // The pixmap is asked for without a mode, which means the normal one, so a disabled
            // button is not measured in its dimmed look.
            const QColor drawn = inkOf(button->icon().pixmap(QSize(24, 24)).toImage());
            if (!drawn.isValid())
                continue;
            ++icons;
            QVERIFY2(contrast(drawn, background) >= 4.5,
                     qPrintable(QStringLiteral("%1: %2 on %3")
                                    .arg(button->objectName(), drawn.name(), background.name())));
        }
        // The loop skips buttons without complaint, so this keeps it from passing with no icon
        // measured.
        QVERIFY(icons > 0);
    }
};

// A main of its own lets prepareProcess run before the QApplication exists.
int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestThemeWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_themewindow.moc"
