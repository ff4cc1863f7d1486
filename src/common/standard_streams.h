// Standard output and error as the executable's C++ streams, each made only
// when first used. Making any C++ stream sets up the runtime's locales,
// whose code and tables are a good part of the executable's memory: the
// header report writes its finished text straight to the descriptor and so
// never makes one.
#pragma once

#include <iosfwd>
#include <streambuf>
#include <string_view>

namespace sorvik {

// A stream buffer writing to a file descriptor it does not own. What does not
// fit the buffer goes out at once; a write that fails makes the stream fail,
// as a file stream's does.
class DescriptorBuffer : public std::streambuf {
  public:
    static constexpr std::size_t BUFFER_SIZE = 8192;

    explicit DescriptorBuffer(int fd);
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;
    ~DescriptorBuffer() override;  // writes what is still held

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    bool drain();

    int fd_;
    char buffer_[BUFFER_SIZE];
};

// Writes all of `text` to `fd`, again after a signal or a short write; false
// when it cannot.
bool write_all(int fd, std::string_view text);

// Standard output: buffered, flushed by flush_standard_streams() and at exit.
std::ostream& standard_output();

// Standard error: every output operation goes out at once, after what
// standard output holds (as std::cerr, tied to std::cout).
std::ostream& standard_error();

// Writes `text` to standard output after what its stream holds.
void write_standard_output(std::string_view text);

// Flushes the standard streams made so far.
void flush_standard_streams();

// From now on standard output is `out` (and standard error flushes it before
// each write): the libdnf module passes its own runtime's std::cout, which its
// code writes to. Standard error stays this unit's own: the module's
// std::cerr is libdnf's, whose lines become log records (dnf_log.h).
void use_standard_streams(std::ostream& out);

}  // namespace sorvik
