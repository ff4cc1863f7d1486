// Standard output and error made on first use (standard_streams).
#include "common/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace sorvik {
namespace {

// A pipe whose write end the tests write to; big enough for what they write
// so nothing blocks.
class TestPipe {
  public:
    TestPipe() {
        EXPECT_EQ(pipe(fds_), 0);
        fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~TestPipe() {
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    int write_end() const { return fds_[1]; }
    // What has arrived so far.
    std::string read_all() {
        std::string text;
        char chunk[65536];
        for (ssize_t n; (n = read(fds_[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
        return text;
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST(DescriptorBuffer, HoldsSmallWritesUntilFlushedAndSendsLargeOnesInOrder) {
    TestPipe pipe;
    const std::string large(3 * DescriptorBuffer::BUFFER_SIZE + 5, 'x');
    {
        DescriptorBuffer buffer(pipe.write_end());
        std::ostream out(&buffer);
        out << "held " << 42;
        EXPECT_EQ(pipe.read_all(), "");
        out.flush();
        EXPECT_EQ(pipe.read_all(), "held 42");

        // What is held goes out before the large write that follows it.
        out << "a";
        out.write(large.data(), static_cast<std::streamsize>(large.size()));
        EXPECT_EQ(pipe.read_all(), "a" + large);

        // A piece that does not fit what is left of the buffer sends what it
        // holds and takes the piece's place.
        out << std::string(DescriptorBuffer::BUFFER_SIZE - 1, 'y') << "zw";
        EXPECT_EQ(pipe.read_all(), std::string(DescriptorBuffer::BUFFER_SIZE - 1, 'y'));
        out << "rest";
        EXPECT_TRUE(out.good());
    }
    // The buffer's end writes what it still held.
    EXPECT_EQ(pipe.read_all(), "zwrest");
}

TEST(DescriptorBuffer, AFailedWriteFailsTheStream) {
    const int read_only = open("/dev/null", O_RDONLY);
    ASSERT_GE(read_only, 0);
    {
        DescriptorBuffer buffer(read_only);
        std::ostream out(&buffer);
        out << "lost";
        EXPECT_TRUE(out.good());  // only held so far
        out.flush();
        EXPECT_TRUE(out.bad());
        out.clear();
        out << std::string(2 * DescriptorBuffer::BUFFER_SIZE, 'x');
        EXPECT_TRUE(out.bad());
    }
    close(read_only);
    EXPECT_FALSE(write_all(-1, "x"));
    EXPECT_TRUE(write_all(-1, ""));
}

// Standard output and error sent to one pipe for the length of a test.
class BothStreamsToPipe {
  public:
    BothStreamsToPipe() : saved_out_(dup(STDOUT_FILENO)), saved_err_(dup(STDERR_FILENO)) {
        flush_standard_streams();
        dup2(pipe_.write_end(), STDOUT_FILENO);
        dup2(pipe_.write_end(), STDERR_FILENO);
    }
    ~BothStreamsToPipe() {
        flush_standard_streams();
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
    }
    std::string read_all() { return pipe_.read_all(); }

  private:
    TestPipe pipe_;
    int saved_out_, saved_err_;
};

TEST(StandardStreams, ErrorGoesOutAtOnceAfterWhatOutputHolds) {
    BothStreamsToPipe both;
    standard_output() << "out 1\n";
    EXPECT_EQ(both.read_all(), "");
    standard_error() << "err 1\n";
    EXPECT_EQ(both.read_all(), "out 1\nerr 1\n");

    // Plain writes keep their place after what the stream holds.
    standard_output() << "out 2\n";
    write_standard_output("straight\n");
    standard_output() << "out 3\n";
    flush_standard_streams();
    EXPECT_EQ(both.read_all(), "out 2\nstraight\nout 3\n");
}

}  // namespace
}  // namespace sorvik
