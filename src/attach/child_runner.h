// Runs one converter as a child process: the file's bytes on its standard
// input, its text on standard output, bounded in wall time, CPU time, address
// space and output size.
//
// Guarantees: every return after a successful spawn leaves the child reaped
// (by its own exit or killed with its whole process group); no zombie stays
// behind. The three pipe threads ("tovarin-attach-tool-in", "-out", "-err")
// end by themselves once the child's pipes close; none of them is joined by
// the caller. A program that cannot be executed is reported before any of
// them starts.
//
// Not guaranteed: that input writes succeed (a child that stops reading shows
// up as its own failure or time-out), or anything about grandchildren that
// leave the child's process group.
//
// Thread affinity: none. Runners may run at once, but each holds one of the
// places of a `FifoSlots` while its child runs: the program's converters take
// theirs from CONVERTER_SLOTS, so at most kConverterChildren children (each
// allowed kConverterAddressSpace) run at a time however many files arrive.
// The process must ignore SIGPIPE (process entry does), or a child that closes
// its input early ends the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "attach/attach_error.h"
#include "util/fifo_slots.h"

namespace tovarin {

struct ChildCommand {
  std::string program;            // absolute path; no search on PATH
  std::vector<std::string> args;  // without the program itself
};

struct ChildOutput {
  std::string stdout_bytes;  // at most the output cap
  bool capped = false;       // more than the cap was written; the child was killed
  bool stderr_seen = false;  // at least one byte on standard error (false when capped)
};

// Consulted only for a child that did not exit with code 0. A child ended by
// a signal is not `exited_normally`, and its `exit_code` means nothing.
using ExitClassifier = AttachErrorReason (*)(bool exited_normally, int exit_code);

AttachErrorReason classify_converter_exit(bool exited_normally, int exit_code);
AttachErrorReason classify_pdf_helper_exit(bool exited_normally, int exit_code);

inline constexpr size_t kConverterOutputCap = 16'777'216;
// The address space a converter may map: far above what a real conversion
// needs, far below what a hostile document can make a converter allocate. A
// child that reaches it fails to allocate, which is its failure. Sanitizer
// builds reserve terabytes of shadow memory in every process they start, so
// their children run without this limit and keep only the CPU limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr uint64_t kConverterAddressSpace = 0;  // none
#else
inline constexpr uint64_t kConverterAddressSpace = uint64_t{1} << 30;
#endif
inline constexpr std::chrono::milliseconds kConverterDeadline{20'000};

// Converter children running at once across the program. The others wait
// their turn in order; the wait does not count against their deadline, which
// bounds the child's own run, and it is bounded by the deadlines of the
// children ahead.
inline constexpr size_t kConverterChildren = 2;
// The places of the program's converters; never destroyed, since a reader
// thread that is never joined may still hold one at exit.
extern FifoSlots& CONVERTER_SLOTS;

// The bounds of one run; tests shorten them.
struct RunnerLimits {
  std::chrono::milliseconds deadline = kConverterDeadline;
  size_t output_cap = kConverterOutputCap;
};

// Blocks until the child's answer, its death or the deadline, which starts
// now. Failures to spawn, time-outs and unreadable output are Unreadable; a
// non-zero exit is the classifier's answer. `turn` is the caller's place for
// the child: it is given back on return, when the child has been reaped.
[[nodiscard]] std::expected<ChildOutput, AttachErrorReason> run_child_with_timeout(FifoSlots::Slot turn,
                                                                                   ChildCommand command,
                                                                                   std::string input,
                                                                                   ExitClassifier classify,
                                                                                   RunnerLimits limits = {});

// Standard output as UTF-8 text, invalid sequences replaced. When the output
// was capped, a replacement character at the very end stands for a character
// cut in two by the cap and is removed.
std::string collect_child_output(const ChildOutput& output);

// A running child: its pid, which is also its process-group id.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
};

// SIGKILL to the child's process group (and the child) unless it was reaped,
// then wait for it. A failed kill is ignored; interrupted waits are retried.
void kill_and_reap_child(Child& child);

// Polls every 20 ms. The wait status once the child ended; none when the
// deadline passed first or the poll failed.
std::optional<int> wait_child_until(Child& child, std::chrono::steady_clock::time_point deadline);

}  // namespace tovarin
