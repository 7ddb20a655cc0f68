#include "DeferredIconEngine.h"
#include "DeferredIconStyle.h"
#include "LoadedLibraries.h"

#include <QApplication>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QtTest>
#include <memory>

Q_DECLARE_METATYPE(QStyle::StandardPixmap)

namespace {

bool imagePluginLoaded() {
    return libraryLoaded("/imageformats/");
}

QImage image(const QIcon& icon) {
    return icon.pixmap(QSize(16, 16)).toImage();
}

} // namespace

class TestDeferredIconStyle : public QObject {
    Q_OBJECT

private slots:
    void menuBarReadsNoImageUntilItsArrowIsDrawn();
    void iconsMatchTheStyle_data();
    void iconsMatchTheStyle();
    void installedOnce();
};

// Runs first: nothing before it reads an image.
void TestDeferredIconStyle::menuBarReadsNoImageUntilItsArrowIsDrawn() {
    QVERIFY(!imagePluginLoaded());
    DeferredIconStyle::install();
    QVERIFY(qobject_cast<DeferredIconStyle*>(QApplication::style()));
    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    bar.resize(400, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(!imagePluginLoaded());
    auto* arrow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(arrow);
    QVERIFY(!arrow->icon().isNull());
    QVERIFY(!image(arrow->icon()).isNull());
    QVERIFY(imagePluginLoaded());
}

void TestDeferredIconStyle::iconsMatchTheStyle_data() {
    QTest::addColumn<QStyle::StandardPixmap>("pixmap");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("horizontal arrow") << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::LeftToRight;
    QTest::newRow("horizontal arrow, right to left")
        << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::RightToLeft;
    QTest::newRow("vertical arrow") << QStyle::SP_ToolBarVerticalExtensionButton << Qt::LeftToRight;
    QTest::newRow("other icons pass through") << QStyle::SP_ArrowUp << Qt::LeftToRight;
}

void TestDeferredIconStyle::iconsMatchTheStyle() {
    QFETCH(QStyle::StandardPixmap, pixmap);
    QFETCH(Qt::LayoutDirection, direction);
    DeferredIconStyle::install();
    auto* installed = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(installed);
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(installed->baseStyle()->name()));
    QVERIFY(plain);
    QStyleOption option;
    option.direction = direction;
    const QIcon deferred = QApplication::style()->standardIcon(pixmap, &option);
    const QImage expected = image(plain->standardIcon(pixmap, &option));
    QVERIFY(!expected.isNull());
    QCOMPARE(image(deferred), expected);
    // A copy draws the same.
    const QIcon copy = deferred;
    QCOMPARE(image(copy), expected);
}

void TestDeferredIconStyle::installedOnce() {
    DeferredIconStyle::install();
    QStyle* first = QApplication::style();
    DeferredIconStyle::install();
    QCOMPARE(QApplication::style(), first);
}

QTEST_MAIN(TestDeferredIconStyle)
#include "tst_deferrediconstyle.moc"
