// Fuzzes the decoding of a child's relayed output, end to end: the input
// becomes the standard input of a real child (cat, or tee writing both
// streams), run_program relays what it writes as UTF-8 lines, and the text
// must be the input with ill-formed UTF-8 repaired, CR LF or lone CR turned
// into LF and an open last line ended, on each stream, whatever the bytes
// and wherever the pipe reads and the long lines' pieces split them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "reference_utf8.h"
#include "rpm/rpm_tool.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "captured_output_fuzz: %s\n", what);
    std::abort();
}

std::string expected_text(std::string_view bytes) {
    const std::string repaired = reference::repair(bytes);
    std::string text;
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        if (repaired[i] != '\r') {
            text += repaired[i];
        } else if (i + 1 >= repaired.size() || repaired[i + 1] != '\n') {
            text += '\n';  // a lone CR; a CR before LF just goes
        }
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// The children read the input from our standard input, which run_program
// passes on: a memory file put in its place once and rewritten per input.
int input_file() {
    static const int fd = [] {
        const int m = memfd_create("captured-output-fuzz", 0);
        if (m < 0 || dup2(m, STDIN_FILENO) < 0) fail("cannot set up standard input");
        close(m);
        return STDIN_FILENO;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = input_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(fd, 0, SEEK_SET) != 0)
        fail("cannot write the input");

    const bool both = size > 0 && (data[0] & 1);
    std::ostringstream log;
    std::string out, err;
    const sorvik::ToolOutput output{[&out](std::string_view text) { out.append(text); },
                                    [&err](std::string_view text) { err.append(text); },
                                    sorvik::TextForm::Utf8Lines};
    const sorvik::ToolRun run =
        both ? sorvik::run_program(log, "/usr/bin/tee", {"/dev/stderr"}, output)
             : sorvik::run_program(log, "/bin/cat", {}, output);
    if (!run.succeeded()) fail("the child did not run or failed");

    const std::string expected =
        expected_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (out != expected) fail("standard output was not decoded as expected");
    if (err != (both ? expected : "")) fail("standard error was not decoded as expected");
    return 0;
}
