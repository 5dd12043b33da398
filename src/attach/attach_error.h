// Why an attachment was refused. The order is part of the contract with the
// page, which reads the reason words.
#pragma once

#include <string_view>

namespace tovarin {

enum class AttachErrorReason {
  Unsupported,  // no accepted extension, or not a regular file
  TooBig,       // over its kind's limit, or the PDF child found its input too large
  Unreadable,   // metadata, open, read, decoding or conversion failed
  Empty,        // size 0, or nothing but whitespace after cleaning
  TooMany,      // five files were already accepted in this call
};

constexpr std::string_view attach_error_word(AttachErrorReason reason) {
  switch (reason) {
    case AttachErrorReason::Unsupported: return "unsupported";
    case AttachErrorReason::TooBig: return "too_big";
    case AttachErrorReason::Unreadable: return "unreadable";
    case AttachErrorReason::Empty: return "empty";
    case AttachErrorReason::TooMany: return "too_many";
  }
  return "unreadable";
}

}  // namespace tovarin
