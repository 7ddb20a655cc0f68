#include <QApplication>
#include <QStandardPaths>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QApplication::setApplicationName(QStringLiteral("Skimlark"));
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Skimlark"));
    std::printf("Store folder: %s\n", qPrintable(folder));
    return 0;
}
