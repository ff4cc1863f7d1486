// The limits on downloads: what repomd.xml promises, which file may grow how
// far, and the watch that stops a transfer once a file passes its limit.
#include "dnf/download_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace sorvik {
namespace {

namespace fs = std::filesystem;

// The location goes in as a complete element, so a case can vary its quotes or path, and the size
// is plain text, so it can be malformed. The fixed open-size of 999 differs from the sizes the
// cases use, so reading the wrong element shows up as a wrong number.
std::string record(const std::string& location, const std::string& size) {
    return "<data type=\"x\">\n  <checksum type=\"sha256\">ab</checksum>\n  " + location +
           "\n  <size>" + size + "</size>\n  <open-size>999</open-size>\n</data>\n";
}

TEST(PromisedSizes, ReadsEachRecordsLocationAndSize) {
    struct Case {
        const char* label;
        std::string repomd;
        std::map<std::string, std::uint64_t> expected;
    };
    // A record counts only when it has both a location and a size that is a number; otherwise it
    // is left out and the other records still count. The key is the last part of the path, so
    // repodata/a-primary.xml.gz is found as a-primary.xml.gz. Blanks around a size are accepted ("
    // 249 " gives 249), but "12kB" is dropped whole and not read as 12. The oversized value is
    // beyond what 64 bits hold, about 1.8e19, and must not wrap round to a small limit.
    const Case cases[] = {
        {"two records",
         "<repomd>" + record("<location href=\"repodata/a-primary.xml.gz\"/>", "575") +
             record("<location href=\"repodata/b-filelists.xml.gz\"/>", " 249 ") + "</repomd>",
         {{"a-primary.xml.gz", 575}, {"b-filelists.xml.gz", 249}}},
        {"single quotes, no directory", record("<location href='c.xml'/>", "7"), {{"c.xml", 7}}},
        {"no size", "<data type=\"x\"><location href=\"repodata/d\"/></data>", {}},
        {"size not a number", record("<location href=\"repodata/e\"/>", "12kB"), {}},
        {"size too large",
         record("<location href=\"repodata/f\"/>", "99999999999999999999999"),
         {}},
        {"no location", "<data type=\"x\"><size>5</size></data>", {}},
        {"cut off before the record ends",
         record("<location href=\"repodata/g\"/>", "5") + "<data type=\"y\"><location href=\"h\"/>",
         {{"g", 5}}},
        {"not XML at all", std::string(1000, '\0'), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(promised_sizes(c.repomd), c.expected) << c.label;
}

TEST(PromisedOpenBytes, AddsEachRecordsUncompressedSize) {
    const std::string two = record("<location href=\"a\"/>", "5") +
                            record("<location href=\"b\"/>", "7");  // 999 open each
    // Without an open-size the record's plain size is counted, here 40.
    const std::string no_open = "<data><size>40</size></data>";
    // The total is capped: about 1e14 announced bytes come out as METADATA_FILE_LIMIT.
    const std::string huge = "<data><size>1</size><open-size>99999999999999</open-size></data>";
    EXPECT_EQ(promised_open_bytes("<repomd>" + two + "</repomd>"), 1998u);
    EXPECT_EQ(promised_open_bytes(no_open), 40u);
    EXPECT_EQ(promised_open_bytes(huge), METADATA_FILE_LIMIT);
    EXPECT_EQ(promised_open_bytes("not xml"), 0u);
}

// The allowance is 60 seconds plus one for each whole MiB, so MiB - 1 bytes add nothing and 318
// MiB give 60 + 318 = 378. The last case would go far past the ceiling and is cut to it.
TEST(LoadCpuAllowance, AMinuteAndASecondPerMiBUpToTheCeiling) {
    constexpr std::uint64_t MiB = 1 << 20;
    const struct {
        const char* label;
        std::uint64_t open_bytes, seconds;
    } cases[] = {
        {"nothing announced", 0, 60},
        {"part of a MiB", MiB - 1, 60},
        // bench/scale.py's repositories: loading them honestly takes a few
        // seconds without file lists, some tens with them.
        {"100,000 packages", 318 * MiB, 378},
        {"200,000 packages", 636 * MiB, 696},
        {"every file announced at the largest size", 6 * METADATA_FILE_LIMIT,
         LOAD_CPU_CEILING_SECONDS},
    };
    for (const auto& c : cases) EXPECT_EQ(load_cpu_allowance(c.open_bytes), c.seconds) << c.label;
}

// Gives each test a fresh directory of its own and removes it with everything in it afterwards.
// Both suites below use it under an alias, which keeps their test names apart.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/sorvik-guard-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Makes missing parent directories first. The stream is a temporary, so it is flushed and
    // closed by the end of the statement and the full size is on disk on return. An existing file
    // is truncated and rewritten in place, not replaced by a new one.
    void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    fs::path dir_;
};

using MetadataLimits = TempDir;

TEST_F(MetadataLimits, ListedFilesMayGrowToTheirPromiseOthersToTheSmallLimit) {
    // The .tmp ending marks a repository that is still being fetched; the same name without it,
    // written further down, must get no limit.
    const fs::path fetching = dir_ / "web-12-x86_64.tmp" / "repodata";
    write(
        fetching / "repomd.xml",
        "<repomd>" + record("<location href=\"repodata/a-primary.xml.gz\"/>", "100") + "</repomd>");
    write(fetching / "a-primary.xml.gz", "partial");
    write(fetching / "repomd.xml.asc", "signature");
    // A repository's finished metadata is not being fetched.
    write(dir_ / "web-12-x86_64" / "repodata" / "repomd.xml", "old");

    // Left behind by an interrupted run, and far too large: the library
    // clears it before it fetches.
    write(fetching / "stale.xml", std::string(100, 'x'));
    // The file's time is set an hour back while the cut-off below is one minute back, so it counts
    // as older than this run and must be missing from the result.
    fs::last_write_time(fetching / "stale.xml",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto since = fs::file_time_type::clock::now() - std::chrono::minutes(1);

    std::map<std::string, std::uint64_t> limits;
    // Collected in a map so that the comparison does not depend on the order in which the limits
    // are returned.
    for (const SizeLimit& l : metadata_limits(dir_, since)) limits[l.path] = l.max_bytes;
    EXPECT_EQ(limits, (std::map<std::string, std::uint64_t>{
                          {(fetching / "repomd.xml").string(), SMALL_METADATA_LIMIT},
                          {(fetching / "a-primary.xml.gz").string(), 100},
                          {(fetching / "repomd.xml.asc").string(), SMALL_METADATA_LIMIT},
                      }));
}

TEST_F(MetadataLimits, PromisesAreHeldToTheCeiling) {
    const fs::path fetching = dir_ / "web.tmp" / "repodata";
    write(fetching / "repomd.xml",
          "<repomd>" + record("<location href=\"repodata/p.xml.gz\"/>", "1000000000000") +
              "</repomd>");
    write(fetching / "p.xml.gz", "partial");
    std::map<std::string, std::uint64_t> limits;
    // The earliest possible time as cut-off means no file is too old to be counted.
    for (const SizeLimit& l : metadata_limits(dir_, fs::file_time_type::min()))
        limits[l.path] = l.max_bytes;
    // The promise of 1e12 bytes is replaced by the ceiling. Indexing a missing path would give 0,
    // so a file without any limit fails here too.
    EXPECT_EQ(limits[(fetching / "p.xml.gz").string()], METADATA_FILE_LIMIT);
}

TEST_F(MetadataLimits, TemporaryFilesByPathAndOpenOnesByDescriptor) {
    const fs::path temp = dir_ / "run";
    write(temp / "librepo-tmp-kept", "x");
    write(temp / "librepo-tmp-gone", "x");
    // The descriptor has to stay open until metadata_limits has run: once the name is removed, the
    // open descriptor is the only way left to reach the file, and its number is part of the
    // expected path.
    const int fd = open((temp / "librepo-tmp-gone").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(temp / "librepo-tmp-gone");  // as the library does once it has it open
    std::map<std::string, std::uint64_t> limits;
    // The metadata directory is never created, so both expected entries come from the temporary
    // directory passed last.
    for (const SizeLimit& l : metadata_limits((dir_ / "metadata").string(), {}, temp.string()))
        limits[l.path] = l.max_bytes;
    close(fd);
    EXPECT_EQ(limits, (std::map<std::string, std::uint64_t>{
                          {(temp / "librepo-tmp-kept").string(), SMALL_METADATA_LIMIT},
                          {"/proc/self/fd/" + std::to_string(fd), SMALL_METADATA_LIMIT},
                      }));
}

TEST(FreeSpaceFloor, ATwentiethAtMost100MiB) {
    // 2 MiB / 20 is 104857 bytes after integer division. A twentieth of 1 TiB would be about 51
    // GiB, so there the 100 MiB cap decides; it takes over from 2000 MiB on.
    EXPECT_EQ(free_space_floor(2 * 1024 * 1024), 2 * 1024 * 1024 / 20);
    EXPECT_EQ(free_space_floor(std::uint64_t{1} << 40), 100u * 1024 * 1024);
}

TEST_F(MetadataLimits, NoCacheDirectoryMeansNoLimits) {
    EXPECT_TRUE(metadata_limits((dir_ / "missing").string(), {}).empty());
}

using Guard = TempDir;

TEST_F(Guard, StopsOnceAFileIsLargerThanItsLimitAndNotBefore) {
    const fs::path file = dir_ / "pkg.rpm";
    write(file, "12345");
    std::atomic<int> stops{0};
    // The callbacks run while this thread sleeps, which is why the counter is atomic. The file
    // path and the counter are declared before the guard so that they outlive it, as both are
    // captured by reference.
    DownloadGuard guard(
        [&] {
            return std::vector<SizeLimit>{{file.string(), 5}};
        },
        [&] { ++stops; });
    // Time for the guard to look at the file at least once. Its 5 bytes equal the limit, which is
    // still allowed; the sixth byte below is the first one too many.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(guard.exceeded());

    write(file, "123456");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls against a deadline, so a guard that never stops anything fails the test and does not
    // hang it.
    while (stops == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves time for a wrong second call to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stops, 1);  // once, however long the file stays too large
    ASSERT_TRUE(guard.exceeded());
    EXPECT_EQ(guard.exceeded()->path, file.string());
    EXPECT_EQ(guard.exceeded()->max_bytes, 5u);
}

// Waits up to five seconds for `done`.
template <typename Done>
bool eventually(Done done) {
    // The condition is evaluated once more after the loop, so the answer reflects the state at the
    // end even if the deadline passed during a sleep. It must therefore be harmless to call
    // repeatedly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST_F(Guard, FollowsFilesThatComeLaterOrAreReplaced) {
    // Where a download puts its files: a directory that does not exist yet,
    // and a file that another is renamed over.
    const fs::path later = dir_ / "packages" / "later.rpm";
    const fs::path replaced = dir_ / "replaced.rpm";
    write(replaced, "123");
    struct Case {
        const char* label;
        fs::path path;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"in a directory made after the start", later,
         [&] {
             // Four bytes are within the limit of 5, and the pause lets the guard see the file
             // while it is still small. Only the growth to 7 may trigger the stop, so the guard
             // has to keep following a file that appeared after it started.
             write(later, "1234");
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             write(later, "1234567");
         }},
        {"renamed over the file watched", replaced,
         [&] {
             // The rename puts a different file of 7 bytes under the watched name. A watch tied to
             // the old 3-byte file would notice nothing.
             write(dir_ / "other", "1234567");
             fs::rename(dir_ / "other", replaced);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<int> stops{0};
        DownloadGuard guard(
            [&] {
                return std::vector<SizeLimit>{{c.path.string(), 5}};
            },
            [&] { ++stops; }, dir_.string());
        // Lets the guard start on the state before the change, so that the change itself has to be
        // noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.change();
        EXPECT_TRUE(eventually([&] { return stops == 1; }));
        ASSERT_TRUE(guard.exceeded());
        EXPECT_EQ(guard.exceeded()->path, c.path.string());
    }
}

TEST_F(Guard, TellsTheSizeItLastMeasured) {
    const fs::path file = dir_ / "pkg.rpm";
    write(file, "1");
    DownloadGuard guard([&] { return std::vector<SizeLimit>{{file.string(), 100}}; }, [] {});
    // The measurement is made alongside the test, so the value is waited for and not read once.
    // Both sizes stay far below the limit of 100.
    EXPECT_TRUE(eventually([&] { return guard.size_seen(file.string()) == 1; }));
    write(file, "12345");
    EXPECT_TRUE(eventually([&] { return guard.size_seen(file.string()) == 5; }));
    // A path that was never measured reads as 0, the same as an empty file.
    EXPECT_EQ(guard.size_seen((dir_ / "unknown").string()), 0u);
}

TEST_F(Guard, EndsPromptlyWhenNothingIsExceeded) {
    const auto start = std::chrono::steady_clock::now();
    {
        // The guard is built and destroyed within the block, so the time measured includes its
        // destructor, which must not sit out a long wait.
        DownloadGuard guard([] { return std::vector<SizeLimit>{}; }, [] {});
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace sorvik
