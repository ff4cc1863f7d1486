// The lock runs take on the metadata cache: a second run waits for the first,
// up to its limit, and then goes on without the cache (busy).
#include "dnf/rpmdb_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace sorvik {
namespace {

using namespace std::chrono_literals;

class CacheLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/sorvik-lock-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/.lock";
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Another run's hold on the lock: flock locks belong to the open file,
    // so a second open conflicts even within this process.
    int hold() {
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }
    std::string dir_, path_;
};

TEST_F(CacheLockTest, FreeLockIsTakenAtOnceAndHeldUntilTheEnd) {
    {
        CacheLock lock(path_, 0ms);
        EXPECT_FALSE(lock.busy());
        int other = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);  // held by `lock`
        close(other);
    }
    CacheLock again(path_, 0ms);
    EXPECT_FALSE(again.busy());
}

TEST_F(CacheLockTest, GivesUpAfterItsLimitWhileAnotherHolds) {
    int other = hold();
    const auto start = std::chrono::steady_clock::now();
    CacheLock lock(path_, 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(lock.busy());
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    close(other);
}

TEST_F(CacheLockTest, TakesTheLockOnceTheOtherHolderEnds) {
    int other = hold();
    std::thread release([other] {
        std::this_thread::sleep_for(200ms);
        close(other);  // as the kernel does when the holding process ends
    });
    CacheLock lock(path_, 10s);
    release.join();
    EXPECT_FALSE(lock.busy());
}

TEST_F(CacheLockTest, NoLockFileMeansNoWait) {
    CacheLock lock(dir_ + "/missing-dir/.lock", 10s);
    EXPECT_FALSE(lock.busy());
}

}  // namespace
}  // namespace sorvik
