// Standard output and error made on first use.
#include "common/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace sorvik {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + BUFFER_SIZE); }

DescriptorBuffer::~DescriptorBuffer() { drain(); }

bool DescriptorBuffer::drain() {
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    // What could not be written is dropped, so a later write starts afresh.
    setp(buffer_, buffer_ + BUFFER_SIZE);
    return write_all(fd_, std::string_view(buffer_, held));
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
    const auto room = epptr() - pptr();
    if (n <= room) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // Too much for what is left: what is held goes first, then the rest
    // either waits in the buffer or, when at least a buffer's worth, goes out
    // at once.
    if (!drain()) return 0;
    if (n < static_cast<std::streamsize>(BUFFER_SIZE)) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    return write_all(fd_, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Made on first use, and flushed by their buffers' destructors at exit.
// `tied`, when given, makes this an error stream: flushed after every output
// operation, with `tied` flushed before it.
struct OwnStream {
    OwnStream(int fd, std::ostream* tied) : buffer(fd), stream(&buffer) {
        if (!tied) return;
        stream.setf(std::ios_base::unitbuf);
        stream.tie(tied);
    }
    DescriptorBuffer buffer;
    std::ostream stream;
};

std::ostream* routed_out = nullptr;
bool out_made = false;
bool err_made = false;

std::ostream& own_output() {
    static OwnStream out(STDOUT_FILENO, nullptr);
    out_made = true;
    return out.stream;
}

}  // namespace

std::ostream& standard_output() { return routed_out ? *routed_out : own_output(); }

std::ostream& standard_error() {
    // Standard output is made first, so at exit it is destroyed, and its
    // rest written, after standard error.
    static OwnStream err(STDERR_FILENO, &standard_output());
    err_made = true;
    return err.stream;
}

void write_standard_output(std::string_view text) {
    if (routed_out || out_made) {
        standard_output().write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    write_all(STDOUT_FILENO, text);
}

void flush_standard_streams() {
    if (routed_out || out_made) standard_output().flush();
    if (err_made) standard_error().flush();
}

void use_standard_streams(std::ostream& out) {
    routed_out = &out;
    if (err_made) standard_error().tie(&out);
}

}  // namespace sorvik
