/*
 * Checks a style that hands out some icons without reading their images until they are drawn. The
 * first test installs it, shows widgets and follows the moment an image-format plugin enters the
 * process; the later ones compare its icons with those of the plain base style and install it
 * again. The application's style is shared by the tests and stays installed, and a loaded plugin
 * stays too, so the first test has to run before the others.
 */
#include "AppImages.h"
#include "DeferredIconEngine.h"
#include "DeferredIconStyle.h"
#include "LoadedLibraries.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QtTest>
#include <memory>

Q_DECLARE_METATYPE(QStyle::StandardPixmap)

namespace {

// Qt keeps its image-format plugins in a folder of this name, so the path fragment finds them
// whichever format was loaded.
bool imagePluginLoaded() {
    return libraryLoaded("/imageformats/");
}

// Asking for the pixmap is the step that makes an icon draw itself, and so read its image if that
// was put off.
QImage image(const QIcon& icon) {
    return icon.pixmap(QSize(16, 16)).toImage();
}

} // namespace

class TestDeferredIconStyle : public QObject {
    Q_OBJECT

private slots:
    void shownWidgetsReadNoImagePluginUntilARareIconIsDrawn();
    void iconsMatchTheStyle_data();
    void iconsMatchTheStyle();
    void installedOnce();
};

// Runs first: nothing before it reads an image. A menu bar, a search field with its clear button and
// the program's own images are drawn without loading an image-format plugin; the menu bar's arrow and
// the clear button are read when first drawn.
void TestDeferredIconStyle::shownWidgetsReadNoImagePluginUntilARareIconIsDrawn() {
    QVERIFY(!imagePluginLoaded());
    DeferredIconStyle::install();
    QVERIFY(qobject_cast<DeferredIconStyle*>(QApplication::style()));
    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    bar.resize(400, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QLineEdit search;
    search.setClearButtonEnabled(true);
    search.show();
    QVERIFY(QTest::qWaitForWindowExposed(&search));
    const QImage folder = AppImages::image(QStringLiteral("folderTemplate"));
    QCOMPARE(folder.size(), QSize(32, 32));
    const QIcon folderIcon = AppImages::icon(QStringLiteral("folderTemplate"));
    // QImage counts images of different formats as unequal, and the trip through a pixmap may
    // change the format.
    QCOMPARE(folderIcon.pixmap(QSize(32, 32)).toImage().convertToFormat(folder.format()), folder);
    QCOMPARE(folderIcon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(64, 64)})); // and its "@2x" twin
    QVERIFY(!imagePluginLoaded());
    auto* arrow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(arrow);
    // The icon is not null even while its image is unread; the next line draws it and brings the
    // plugin in.
    QVERIFY(!arrow->icon().isNull());
    QVERIFY(!image(arrow->icon()).isNull());
    QVERIFY(imagePluginLoaded());
    // Typing shows the clear button, drawn with the style's image.
    QTest::keyClicks(&search, QStringLiteral("news"));
    auto* clear = search.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    QVERIFY(clear);
    QVERIFY(!image(clear->icon()).isNull());
}

void TestDeferredIconStyle::iconsMatchTheStyle_data() {
    QTest::addColumn<QStyle::StandardPixmap>("pixmap");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("horizontal arrow") << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::LeftToRight;
    QTest::newRow("horizontal arrow, right to left")
        << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::RightToLeft;
    QTest::newRow("vertical arrow") << QStyle::SP_ToolBarVerticalExtensionButton << Qt::LeftToRight;
    QTest::newRow("clear button") << QStyle::SP_LineEditClearButton << Qt::LeftToRight;
    QTest::newRow("other icons pass through") << QStyle::SP_ArrowUp << Qt::LeftToRight;
}

void TestDeferredIconStyle::iconsMatchTheStyle() {
    QFETCH(QStyle::StandardPixmap, pixmap);
    QFETCH(Qt::LayoutDirection, direction);
    DeferredIconStyle::install();
    auto* installed = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(installed);
    // Made afresh from the base style's name, so its icons do not pass through the installed
    // proxy.
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(installed->baseStyle()->name()));
    QVERIFY(plain);
    QStyleOption option;
    option.direction = direction;
    const QIcon deferred = QApplication::style()->standardIcon(pixmap, &option);
    const QImage expected = image(plain->standardIcon(pixmap, &option));
    // Two null images would compare equal and prove nothing.
    QVERIFY(!expected.isNull());
    QCOMPARE(image(deferred), expected);
    // A copy draws the same.
    const QIcon copy = deferred;
    QCOMPARE(image(copy), expected);
}

void TestDeferredIconStyle::installedOnce() {
    DeferredIconStyle::install();
    QStyle* first = QApplication::style();
    // Wrapping the style a second time would give the application another object, and the pointers
    // would differ.
    DeferredIconStyle::install();
    QCOMPARE(QApplication::style(), first);
}

QTEST_MAIN(TestDeferredIconStyle)
#include "tst_deferrediconstyle.moc"
