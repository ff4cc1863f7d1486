// Descriptors 1 and 2 pointed at pipes for a transaction's length, their
// contents relayed in lines.
#include "dnf/output_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <system_error>

#include "common/standard_streams.h"
#include "dnf/dnf_log.h"

namespace sorvik {
namespace {

LineSink sink_to_descriptor(int fd) {
    return [fd](std::string_view text) { write_all(fd, text); };
}

}  // namespace

// sorvik's own output while the capture lasts: held until flushed (each of
// sorvik's lines is), then written after everything the pipes held.
class OutputCapture::OwnBuffer : public std::streambuf {
  public:
    OwnBuffer(int fd, PipeRelay& relay) : fd_(fd), relay_(relay), owner_(getpid()) {}

  protected:
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            held_ += traits_type::to_char_type(ch);
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        held_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    int sync() override {
        if (held_.empty()) return 0;
        bool written = false;
        if (getpid() != owner_) {
            // A child librpm forked, logging before its exec: the relay's
            // lock may have been held by the reader, a thread the child
            // does not have.
            written = write_all(fd_, held_);
        } else {
            // A Lua scriptlet's print waits in the C library's buffer.
            std::fflush(stdout);
            relay_.before_own_output([&] { written = write_all(fd_, held_); });
        }
        held_.clear();
        return written ? 0 : -1;
    }

  private:
    int fd_;
    PipeRelay& relay_;
    pid_t owner_;
    std::string held_;
};

OutputCapture::OutputCapture(std::ostream& own,
                             std::function<LineSink(const char*, LineSink)> relayed)
    : own_(own), relayed_(std::move(relayed)) {
    own_.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (!start()) {
        // Whatever was set up goes; descriptors 1 and 2 are as they were.
        own_buffer_.reset();
        relay_.reset();
        saved_[0].reset();
        saved_[1].reset();
    }
}

bool OutputCapture::start() {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    saved_[0].reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    saved_[1].reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!saved_[0] || !saved_[1]) return false;

    const auto sink = [this](const char* stream, int fd) {
        LineSink to = sink_to_descriptor(fd);
        return relayed_ ? relayed_(stream, std::move(to)) : to;
    };
    relay_ = std::make_unique<PipeRelay>(
        std::move(out_read), std::move(err_read),
        LineRelay(sink("stdout", saved_[0].get()), std::nullopt, TextForm::AsWritten),
        LineRelay(sink("stderr", saved_[1].get()), std::nullopt, TextForm::AsWritten));
    own_buffer_ = std::make_unique<OwnBuffer>(saved_[0].get(), *relay_);
    // The reader takes no signal: they go to the main thread, as before.
    sigset_t all, original;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &original);
    try {
        reader_ =
            std::thread([this] { cut_off_ = !relay_->run([this] { return ended_.load(); }); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &original, nullptr);
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &original, nullptr);

    // Children forked from now on inherit the pipes as their output.
    if (dup2(out_write.get(), STDOUT_FILENO) < 0 || dup2(err_write.get(), STDERR_FILENO) < 0) {
        dup2(saved_[0].get(), STDOUT_FILENO);
        dup2(saved_[1].get(), STDERR_FILENO);
        ended_ = true;
        reader_.join();
        return false;
    }
    own_original_ = own_.rdbuf(own_buffer_.get());
    return true;
}

void OutputCapture::after_relayed(const std::function<void()>& then) {
    if (!relay_) return then();
    // A Lua scriptlet's print waits in the C library's buffer.
    std::fflush(stdout);
    relay_->after_relayed(then);
}

void OutputCapture::stop() {
    own_.flush();
    // What the C library still holds (a Lua scriptlet's print) goes into the
    // pipes, and this process lets go of them: they end once no child
    // holds them any more.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_[0].get(), STDOUT_FILENO);
    dup2(saved_[1].get(), STDERR_FILENO);
    ended_ = true;
    reader_.join();
    own_.rdbuf(own_original_);
    if (cut_off_) log_record(cut_off_notice("the transaction"));
}

OutputCapture::~OutputCapture() {
    if (reader_.joinable()) stop();
}

}  // namespace sorvik
