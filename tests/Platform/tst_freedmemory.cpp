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
    // First: the other leaves the heap full of holes, which later blocks are cut from.
    void largeArrayLeavesHeapEndSmall();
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

// An array grown to megabytes and let go (a list load's keys) must not leave every heap keeping
// twice its size free at its end: blocks freed later at the heap's end go back.
void TestFreedMemory::largeArrayLeavesHeapEndSmall() {
    limitHeapArenas();
    struct Key {
        qint64 id, date;
    };
    constexpr qint64 Keys = 512 * 1024; // 8 MB at the last growth
    {
        std::vector<Key, MappedAllocator<Key>> keys;
        for (qint64 i = 0; i < Keys; ++i)
            keys.push_back({i, -i});
        qint64 sum = 0;
        for (const Key& key : keys)
            sum += key.id - key.date;
        QCOMPARE(sum, Keys * (Keys - 1));
    }
    constexpr size_t Small = 100 * 1024, Count = 120; // 12 MB of small blocks
    const qint64 before = residentKB();
    std::vector<std::unique_ptr<char[]>> blocks(Count);
    for (auto& block : blocks) {
        block.reset(new char[Small]);
        std::fill_n(block.get(), Small, 'x');
    }
    const qint64 filled = residentKB();
    QVERIFY2(filled - before > qint64(Count * Small / 1024) / 2, "the small blocks were not made resident");
    // Last made first freed: each joins the heap's free end.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        it->reset();
    const qint64 after = residentKB();
    QVERIFY2(after - before < 4 * 1024,
             qPrintable(QStringLiteral("%1 kB resident before, %2 kB filled, %3 kB after freeing")
                            .arg(before)
                            .arg(filled)
                            .arg(after)));
}

QTEST_GUILESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
