#include "captions/live_captions.h"
#include "platform/pocketsphinx/pocketsphinx_speech.h"

namespace tovarin {

LiveCaptions& live_captions() {
  // Never destroyed: the captions thread serves until the process ends.
  static LiveCaptions* instance = new LiveCaptions(make_pocketsphinx_host(), real_clock());
  return *instance;
}

}  // namespace tovarin
