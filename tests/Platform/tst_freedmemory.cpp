#include "FreedMemory.h"

#include <QFile>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// This process's resident memory in kB.
qint64 residentKB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TestFreedMemory : public QObject {
    Q_OBJECT
private slots:
    void freedPagesGoBack();
};

// Many small blocks, most of them freed again with a few kept all over the heap (so that its end
// cannot simply be cut): the freed ones stay resident until released.
void TestFreedMemory::freedPagesGoBack() {
    constexpr int Blocks = 200000, Size = 400, KeptEvery = 64;
    std::vector<std::unique_ptr<char[]>> blocks(Blocks);
    for (auto& block : blocks) {
        block.reset(new char[Size]);
        std::fill_n(block.get(), Size, 'x');
    }
    for (int i = 0; i < Blocks; ++i)
        if (i % KeptEvery != 0)
            blocks[i].reset();
    const qint64 before = residentKB();
    releaseFreedMemory();
    const qint64 after = residentKB();
    const qint64 freedKB = qint64(Blocks) * Size / 1024 * (KeptEvery - 1) / KeptEvery;
    QVERIFY2(before - after > freedKB / 2,
             qPrintable(QStringLiteral("%1 kB resident before, %2 kB after, %3 kB freed")
                            .arg(before)
                            .arg(after)
                            .arg(freedKB)));
}

QTEST_GUILESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
