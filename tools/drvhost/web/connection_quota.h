#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace drvhost {

// How many connections the server keeps open: per client address and in
// all. A connection past either cap is closed as it is accepted, so none
// waits in a queue and none holds a descriptor for long.
class ConnectionQuota {
public:
    // Held by an open connection; gives its place back when destroyed.
    class Ticket {
    public:
        Ticket(ConnectionQuota* quota, std::string key) : quota_(quota), key_(std::move(key)) {}
        ~Ticket();
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        ConnectionQuota* quota_;
        std::string key_;
    };

    ConnectionQuota(int perAddress, int inAll) : perAddress_(perAddress), inAll_(inAll) {}

    // A place for a connection from `key` (AddressKey), none when a cap is
    // reached. The quota must outlive its tickets.
    std::optional<Ticket> Admit(const std::string& key);
    int Open() const;

private:
    void Release(const std::string& key);

    const int perAddress_;
    const int inAll_;
    mutable std::mutex mutex_;
    std::map<std::string, int> byAddress_;
    int open_ = 0;
};

// The total cap for an open-file limit (RLIMIT_NOFILE's soft value, 0 for
// none): `inAll`, and at most a quarter of the limit.
int ConnectionCap(int inAll, unsigned long long openFileLimit);

}  // namespace drvhost
