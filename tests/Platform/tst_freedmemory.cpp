#include "FreedMemory.h"

#include <QFile>
#include <QTest>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <cstdio>
#include <malloc.h>
#endif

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

#if defined(__GLIBC__)
// How many heaps the C library keeps for this process's threads.
int heapCount() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out)
        return -1;
    malloc_info(0, out);
    std::fclose(out);
    const int count = int(QByteArray(text, qsizetype(size)).count("<heap nr="));
    std::free(text);
    return count;
}
#endif

} // namespace

class TestFreedMemory : public QObject {
    Q_OBJECT
private slots:
    void freedPagesGoBack();
    void threadsShareFewHeaps();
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

// Threads that allocate side by side, as a refresh's downloads and parses do, share the few heaps
// left to them instead of each keeping one of its own.
void TestFreedMemory::threadsShareFewHeaps() {
#if defined(__GLIBC__)
    limitThreadHeaps();
    constexpr int Threads = 8;
    std::latch allocated(Threads), done(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&] {
            // Held until every thread has allocated: a thread that ended would hand its heap on.
            auto block = std::make_unique<char[]>(1000);
            block[0] = 'x';
            allocated.count_down();
            done.wait();
        });
    allocated.wait();
    const int heaps = heapCount();
    done.count_down();
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY2(heaps >= 1 && heaps <= 2, qPrintable(QStringLiteral("%1 heaps").arg(heaps)));
#else
    QSKIP("the C library's heaps are glibc's");
#endif
}

QTEST_GUILESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
