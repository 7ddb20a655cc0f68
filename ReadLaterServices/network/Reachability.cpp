/*
 * Answers whether a target can be reached by turning Qt's network information into a set of flags.
 * The factory functions choose one of three flag sources, for the internet, the local link or
 * loopback, and the queries read that source afresh on each call. After startNotifier, a system
 * change passes through reportChange to a serial queue, where the matching block runs, and then to
 * the main thread, where the notification is posted. The object must be owned by a shared_ptr for
 * this, and a started one stays alive until stopNotifier.
 */
#include "Reachability.h"

#include "Dispatch.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QThread>

namespace {

// Loads a reachability backend once; the default one does not load on every system.
QNetworkInformation* networkInformation() {
    static std::atomic<bool> tried{false};
    // The exchange lets exactly one caller attempt the load, even when several threads arrive
    // together.
    if (!tried.exchange(true)) {
        auto load = [] {
            if (!QNetworkInformation::instance())
                QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        };
        // Off the main thread the load is only queued, so this call may still return null; the
        // flag functions then report the network as reachable.
        if (DispatchQueue::isMainThread())
            load();
        else if (QCoreApplication::instance())
            DispatchQueue::main().async(load);
    }
    return QNetworkInformation::instance();
}

// Flags of the route to the internet; with no backend (or none that knows) the network counts as reachable.
std::optional<quint32> internetFlags() {
    QNetworkInformation* info = networkInformation();
    if (!info)
        return Reachability::Reachable;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown:
        return Reachability::Reachable;
    // Disconnected, local and site-only states end here: a network that does not lead to the
    // internet counts as unreachable for this target.
    default:
        return 0u;
    }
}

// Only a full disconnect clears these flags. With local-only reachability this gives 0x20002 while
// internetFlags gives 0.
std::optional<quint32> localFlags() {
    QNetworkInformation* info = networkInformation();
    if (!info || info->reachability() != QNetworkInformation::Reachability::Disconnected)
        return Reachability::Reachable | Reachability::IsDirect;
    return 0u;
}

// Loopback does not depend on the network, so the system is not asked and the result is a constant
// 0x30002.
std::optional<quint32> loopbackFlags() {
    return Reachability::Reachable | Reachability::IsLocalAddress | Reachability::IsDirect;
}

} // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostname(const QString& hostname) {
    const QString host = hostname.trimmed();
    if (host.isEmpty())
        return nullptr;
    const QHostAddress literal(host);
    if (!literal.isNull())
        return reachabilityWithAddress(literal);
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return std::make_shared<Reachability>(&loopbackFlags);
    return std::make_shared<Reachability>(&internetFlags);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const QString& hostname) {
    return reachabilityWithHostname(hostname);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const QHostAddress& address) {
    if (address.isNull())
        return nullptr;
    if (address.isLoopback())
        return std::make_shared<Reachability>(&loopbackFlags);
    if (address.isLinkLocal())
        return std::make_shared<Reachability>(&localFlags);
    return std::make_shared<Reachability>(&internetFlags);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress(QHostAddress(QHostAddress::AnyIPv4));
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    // An address in the link-local range, which selects localFlags.
    return reachabilityWithAddress(QHostAddress(QStringLiteral("169.254.0.0")));
}

Reachability::Reachability(Target target) : m_target(std::move(target)) {}

// A running notifier owns the object through m_self, so this runs only when it was stopped or not
// started.
Reachability::~Reachability() {
    QObject::disconnect(m_systemConnection);
}

bool Reachability::startNotifier() {
    std::lock_guard guard(m_mutex);
    // This self reference keeps the object alive until stopNotifier, even if the owner lets go.
    // shared_from_this throws when no shared_ptr owns the object.
    m_self = shared_from_this();
    m_serialQueue = std::make_shared<DispatchQueue>(QStringLiteral("com.morquist.reachability"));
    // Starting twice would otherwise leave two connections, and each change would be reported
    // twice.
    QObject::disconnect(m_systemConnection);
    m_systemConnection = {};
    if (QNetworkInformation* info = networkInformation()) {
        // The connection holds a weak reference so that it does not itself prolong the object's
        // life.
        std::weak_ptr<Reachability> weak = weak_from_this();
        m_systemConnection = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, [weak] {
            if (auto self = weak.lock())
                self->reportChange(self->reachabilityFlags());
        });
    }
    return true;
}

void Reachability::stopNotifier() {
    // Released after the lock: the self reference may be the last one.
    std::shared_ptr<Reachability> self;
    std::shared_ptr<DispatchQueue> queue;
    QMetaObject::Connection connection;
    {
        std::lock_guard guard(m_mutex);
        connection = std::exchange(m_systemConnection, {});
        queue = std::move(m_serialQueue);
        self = std::move(m_self);
    }
    QObject::disconnect(connection);
}

bool Reachability::isNotifying() const {
    std::lock_guard guard(m_mutex);
    return m_self != nullptr;
}

Reachability::Block Reachability::reachableBlock() const {
    std::lock_guard guard(m_mutex);
    return m_reachableBlock;
}

void Reachability::setReachableBlock(Block block) {
    std::lock_guard guard(m_mutex);
    // The swap moves the old block into the parameter, which is destroyed after the guard. Its
    // captures are thus released with the mutex unlocked and may call back into this object.
    std::swap(m_reachableBlock, block);
}

Reachability::Block Reachability::unreachableBlock() const {
    std::lock_guard guard(m_mutex);
    return m_unreachableBlock;
}

void Reachability::setUnreachableBlock(Block block) {
    std::lock_guard guard(m_mutex);
    std::swap(m_unreachableBlock, block);
}

void Reachability::reportChange(quint32 flags) {
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard guard(m_mutex);
        queue = m_serialQueue;
    }
    if (!queue)
        return;
    std::weak_ptr<Reachability> weak = weak_from_this();
    // The flags are captured by value, so the block acts on the state at the time of the change.
    // The weak reference lets a pending change lapse when the object is gone.
    queue->async([weak, flags] {
        if (auto s = weak.lock())
            s->reachabilityChanged(flags);
    });
}

void Reachability::reachabilityChanged(quint32 flags) {
    // A copy: the owner may replace or drop the block while it runs.
    const Block block = isReachableWithFlags(flags) ? reachableBlock() : unreachableBlock();
    // The mutex is not held here, so the block may stop the notifier or replace the blocks.
    if (block)
        block(this);
    // The notification carries a raw pointer, so this strong reference keeps the object alive
    // until the main thread has posted it.
    auto self = shared_from_this();
    DispatchQueue::main().async([self] {
        NotificationCenter::defaultCenter().postNotificationName(kReachabilityChangedNotification,
                                                                 self.get());
    });
}

// A transient link that still needs connecting does not count: 0x2 and 0x6 are reachable, 0x7 is
// not.
bool Reachability::isReachableWithFlags(quint32 flags) const {
    if (!(flags & Reachable))
        return false;
    return !((flags & TransientConnection) && (flags & ConnectionRequired));
}

bool Reachability::isReachable() const {
    const auto f = flags();
    return f && isReachableWithFlags(*f);
}

// Any reachable route counts as WiFi, a wired one too. Flags 0x7 pass here but fail isReachable,
// which is why currentReachabilityStatus asks isReachable first.
bool Reachability::isReachableViaWiFi() const {
    const auto f = flags();
    return f && (*f & Reachable);
}

bool Reachability::isConnectionRequired() const {
    const auto f = flags();
    return f && (*f & ConnectionRequired);
}

// Flags 0xC qualify, 0x8 alone does not. The built-in targets do not set ConnectionRequired, so
// only a custom Target can make this true.
bool Reachability::isConnectionOnDemand() const {
    const auto f = flags();
    return f && (*f & ConnectionRequired) && (*f & (ConnectionOnTraffic | ConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
    const auto f = flags();
    return f && (*f & ConnectionRequired) && (*f & InterventionRequired);
}

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
    if (!isReachable())
        return NotReachable;
    return isReachableViaWiFi() ? ReachableViaWiFi : NotReachable;
}

quint32 Reachability::reachabilityFlags() const {
    // Flags that cannot be read become 0, which reads as unreachable.
    return flags().value_or(0);
}

QString Reachability::currentReachabilityString() const {
    switch (currentReachabilityStatus()) {
    case ReachableViaWiFi:
        return QCoreApplication::translate("Reachability", "WiFi");
    case ReachableViaWWAN:
        return QCoreApplication::translate("Reachability", "Cellular");
    default:
        return QCoreApplication::translate("Reachability", "No Connection");
    }
}

// Each flag has a fixed position, with '-' when unset; loopback's 0x30002 gives "XR -----ld".
QString Reachability::currentReachabilityFlags() const {
    const quint32 f = reachabilityFlags();
    auto bit = [f](quint32 mask, char letter) { return QChar((f & mask) ? letter : '-'); };
    return QString() + QChar(u'X') + bit(Reachable, 'R') + u' ' + bit(ConnectionRequired, 'c') +
           bit(TransientConnection, 't') + bit(InterventionRequired, 'i') + bit(ConnectionOnTraffic, 'C') +
           bit(ConnectionOnDemand, 'D') + bit(IsLocalAddress, 'l') + bit(IsDirect, 'd');
}

QString Reachability::description() const {
    return QStringLiteral("<Reachability: %1>").arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16));
}
