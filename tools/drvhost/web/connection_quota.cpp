/*
 * Counts open connections per address and in all under one mutex; Admit takes a place and hands
 * out a ticket, whose destructor returns it through Release.
 */
#include "tools/drvhost/web/connection_quota.h"

#include <algorithm>

namespace drvhost {

ConnectionQuota::Ticket::~Ticket() {
    if (quota_ != nullptr) quota_->Release(key_);
}

ConnectionQuota::Ticket::Ticket(Ticket&& other) noexcept
    : quota_(other.quota_), key_(std::move(other.key_)) {
    // Only the new ticket may release the place, or it would be counted back twice.
    other.quota_ = nullptr;
}

std::optional<ConnectionQuota::Ticket> ConnectionQuota::Admit(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (open_ >= inAll_) return std::nullopt;
    int& fromAddress = byAddress_[key];
    if (fromAddress >= perAddress_) return std::nullopt;
    ++fromAddress;
    ++open_;
    return Ticket(this, key);
}

int ConnectionQuota::Open() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void ConnectionQuota::Release(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = byAddress_.find(key);
    // Erasing at zero keeps the map to addresses with open connections.
    if (at != byAddress_.end() && --at->second <= 0) byAddress_.erase(at);
    --open_;
}

int ConnectionCap(int inAll, unsigned long long openFileLimit) {
    if (openFileLimit == 0) return inAll;
    // A limit of 1024 allows 256; a limit below 4 still allows one.
    const unsigned long long quarter = openFileLimit / 4;
    return static_cast<int>(std::min<unsigned long long>(static_cast<unsigned long long>(inAll),
                                                         std::max<unsigned long long>(quarter, 1)));
}

}  // namespace drvhost
