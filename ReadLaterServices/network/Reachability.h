#pragma once

#include <QHostAddress>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;

inline const QString kReachabilityChangedNotification = QStringLiteral("kReachabilityChangedNotification");

// Whether the network can be reached, from the system's network information (any backend that
// reports reachability); where none loads, the network counts as reachable. Each object watches one
// target; startNotifier keeps the object alive and posts "kReachabilityChangedNotification" (the
// object being the Reachability) on the main thread when the state changes.
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    enum Flag : quint32 {
        TransientConnection = 0x1,
        Reachable = 0x2,
        ConnectionRequired = 0x4,
        ConnectionOnTraffic = 0x8,
        InterventionRequired = 0x10,
        ConnectionOnDemand = 0x20,
        IsLocalAddress = 0x10000,
        IsDirect = 0x20000,
    };
    enum NetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };
    // Reads the target's current flags; nothing when they cannot be read.
    using Target = std::function<std::optional<quint32>()>;
    using Block = std::function<void(Reachability*)>;

    static std::shared_ptr<Reachability> reachabilityWithHostname(const QString& hostname);
    static std::shared_ptr<Reachability> reachabilityWithHostName(const QString& hostname);
    static std::shared_ptr<Reachability> reachabilityWithAddress(const QHostAddress& address);
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

    explicit Reachability(Target target); // initWithReachabilityRef
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    bool startNotifier();
    void stopNotifier();
    bool isNotifying() const;

    bool isReachableWithFlags(quint32 flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const { return false; }
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const;
    bool connectionRequired() const { return isConnectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    NetworkStatus currentReachabilityStatus() const;
    quint32 reachabilityFlags() const;
    QString currentReachabilityString() const;
    QString currentReachabilityFlags() const;
    QString description() const;

    // Called on the serial queue when a change leaves the network reachable, or unreachable.
    Block reachableBlock() const;
    void setReachableBlock(Block block);
    Block unreachableBlock() const;
    void setUnreachableBlock(Block block);
    bool reachableOnWWAN = true;

    // Handles new flags: the blocks on the serial queue, then the notification on the main thread.
    void reachabilityChanged(quint32 flags);
    // Hands new flags to the running notifier as the system does on a change (any thread); nothing
    // when the notifier is stopped. Tests drive changes through it.
    void reportChange(quint32 flags);

private:
    std::optional<quint32> flags() const { return m_target ? m_target() : std::nullopt; }

    Target m_target;
    // Guards the fields below: changes arrive on the main thread and the serial queue while the
    // owner may stop the notifier, or drop the blocks, on a worker.
    mutable std::mutex m_mutex;
    Block m_reachableBlock;
    Block m_unreachableBlock;
    std::shared_ptr<DispatchQueue> m_serialQueue;
    std::shared_ptr<Reachability> m_self;
    QMetaObject::Connection m_systemConnection;
};
