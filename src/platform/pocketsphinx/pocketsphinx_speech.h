// The speech recogniser on pocketsphinx with Debian's en-us model.
//
// One decoder serves every task: tasks are
// fed and answered in order on one serial thread, "tovarin-live-captions".
// A missing model makes the recogniser unavailable.
#pragma once

#include <memory>
#include <string>

#include "captions/speech_recognizer.h"

namespace tovarin {

inline constexpr const char* kDefaultSpeechModelDir = "/usr/share/pocketsphinx/model/en-us";

std::shared_ptr<speech::Host> make_pocketsphinx_host(std::string model_dir = kDefaultSpeechModelDir);

}  // namespace tovarin
