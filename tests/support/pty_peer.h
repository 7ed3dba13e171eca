#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// A pseudo-terminal the test makes itself: Port() is its /dev/pts/N end,
// the one a program under test opens; the test plays the slave's end.
class PtyPeer {
public:
    PtyPeer() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        if (const char* name = ptsname(master_)) port_ = name;
    }
    ~PtyPeer() {
        if (master_ >= 0) close(master_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Empty when the pseudo-terminal could not be made.
    const std::string& Port() const { return port_; }
    // The test's end, for a peer that writes on its own.
    int Master() const { return master_; }

    // The next request frame (8 bytes for a read), or what came of it
    // within two seconds.
    std::vector<unsigned char> TakeRequest() {
        std::vector<unsigned char> request;
        while (request.size() < 8) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1) break;
            unsigned char byte = 0;
            if (read(master_, &byte, 1) != 1) break;
            request.push_back(byte);
        }
        return request;
    }
    void Send(const std::vector<unsigned char>& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int master_;
    std::string port_;
};

}  // namespace test_support
