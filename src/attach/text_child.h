// What the reader's disposable text children (the PDF-text and the
// document-text modes) share once they know what to convert: the alarm that
// ends a child stuck in a hostile document, standard input read within a
// limit, and the text written to standard output.
//
// Exit codes common to both: 0 done, 4 failure (input not read, output not
// written, or whatever the conversion calls a failure), 6 more input than the
// limit. The conversion may answer other codes of its own, which are passed
// on with nothing written. The caller ignores SIGPIPE beforehand (process
// entry does), so a parent that gave up makes the write fail instead of
// killing the child.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tovarin {

inline constexpr int kTextChildDone = 0;
inline constexpr int kTextChildFailed = 4;
inline constexpr int kTextChildTooLarge = 6;

// Converts the whole input into `text`; answers kTextChildDone or the code
// to exit with.
using TextChildConvert = std::function<int(std::string_view input, std::string& text)>;

// Arms SIGALRM (default action) for `alarm_seconds` from now, reads standard
// input (at most input_limit bytes), converts it and writes the text
// unbuffered to standard output. Returns the exit code. The input is freed
// before the text is written.
int run_text_child(unsigned alarm_seconds, size_t input_limit, const TextChildConvert& convert);

}  // namespace tovarin
