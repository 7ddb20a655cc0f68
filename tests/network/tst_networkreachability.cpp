/*
 * Drives an AFHTTPClient's Reachability by hand with reportChange and checks what reaches the
 * client. A reported change goes from the handle through the main thread to the client's status,
 * its change block and the notification center, so the tests must run the event loop before they
 * look. The first test walks one client through changes and a stop; the second drops clients on
 * worker threads while changes are still being reported.
 */
#include "AFHTTPClient.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "Reachability.h"

#include <QTest>
#include <atomic>
#include <thread>

// A client's reachability status and block, and their teardown while the network changes.
class TestNetworkReachability : public QObject {
    Q_OBJECT

private slots:
    void statusFollowsReportedChanges();
    void clientsDroppedOnWorkersWhileTheNetworkChanges();
};

void TestNetworkReachability::statusFollowsReportedChanges() {
    AFHTTPClient client(QUrl("http://h.example/"));
    QCOMPARE(client.networkReachabilityStatus(), AFNetworkReachabilityStatusUnknown);
    QList<int> seen;
    client.setReachabilityStatusChangeBlock([&](AFNetworkReachabilityStatus status) {
        QVERIFY(DispatchQueue::isMainThread());
        seen << status;
    });
    QList<int> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        AFNetworkingReachabilityDidChangeNotification, nullptr, nullptr, [&](const Notification& n) {
            posted << n.userInfo().value(AFNetworkingReachabilityNotificationStatusItem).toInt();
        });
    // This strong handle keeps the Reachability alive after the client lets go of it, so its
    // notifier can still be checked below.
    const auto reachability = client.networkReachability();
    QVERIFY(reachability);
    QVERIFY(reachability->isNotifying());

    // Flags 0 mean not reachable (status 0) and Reachable gives WiFi (status 2), hence 0, 2 in
    // both lists.
    reachability->reportChange(0);
    QTRY_COMPARE(client.networkReachabilityStatus(), AFNetworkReachabilityStatusNotReachable);
    reachability->reportChange(Reachability::Reachable);
    QTRY_COMPARE(client.networkReachabilityStatus(), AFNetworkReachabilityStatusReachableViaWiFi);
    QTRY_COMPARE(posted, QList<int>({0, 2}));
    QCOMPARE(seen, QList<int>({0, 2}));

    client.stopMonitoringNetworkReachability();
    QVERIFY(!client.networkReachability());
    QVERIFY(!reachability->isNotifying());
    reachability->reportChange(0);
    // Runs the event loop long enough for a delivery queued by mistake to show up in seen.
    QTest::qWait(50);
    QCOMPARE(client.networkReachabilityStatus(), AFNetworkReachabilityStatusReachableViaWiFi);
    QCOMPARE(seen.size(), 2);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// The feed fetcher makes and drops clients on sync threads: a change reported meanwhile must
// neither reach a client being destroyed nor call its block once it is gone.
void TestNetworkReachability::clientsDroppedOnWorkersWhileTheNetworkChanges() {
    constexpr int rounds = 150;
    constexpr int clientsPerRound = 3;
    std::atomic<int> callsAfterDestruction{0};
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> workers;
        std::vector<std::shared_ptr<Reachability>> handles;
        std::atomic<int> finished{0};
        for (int i = 0; i < clientsPerRound; ++i) {
            auto client = std::make_shared<AFHTTPClient>(QUrl("http://h.example/"));
            auto destroyed = std::make_shared<std::atomic<bool>>(false);
            client->setReachabilityStatusChangeBlock([&, destroyed](AFNetworkReachabilityStatus) {
                if (*destroyed)
                    ++callsAfterDestruction;
            });
            handles.push_back(client->networkReachability());
            handles.back()->reportChange(round % 2 ? quint32(Reachability::Reachable) : 0u);
            // The move leaves the worker with the test's last reference, so the client is released
            // on that thread; the flag goes up once reset returns.
            workers.emplace_back([&finished, destroyed, c = std::move(client)]() mutable {
                c.reset();
                *destroyed = true;
                ++finished;
            });
        }
        // Changes keep coming, and the main queue keeps delivering them, until every client is gone.
        int flip = 0;
        while (finished < clientsPerRound) {
            // With three handles the values alternate per handle too: Reachable, 0, Reachable on
            // the first pass, then 0, Reachable, 0.
            for (const auto& r : handles)
                r->reportChange((++flip % 2) ? quint32(Reachability::Reachable) : 0u);
            QCoreApplication::processEvents();
        }
        // A worker raises finished before its lambda ends, so it must still be joined: destroying
        // a joinable std::thread terminates the program.
        for (auto& w : workers)
            w.join();
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    QCOMPARE(callsAfterDestruction.load(), 0);
}

QTEST_MAIN(TestNetworkReachability)
#include "tst_networkreachability.moc"
