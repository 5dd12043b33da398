/*
 * Switches the calling thread's floating-point control register to flush denormals on SSE and
 * AArch64; elsewhere it does nothing.
 */
#include "util/float_env.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tovarin {

void flush_denormals_on_this_thread() {
#if defined(__SSE__)
  constexpr unsigned kFlushToZero = 0x8000;
  constexpr unsigned kDenormalsAreZero = 0x0040;
  // OR keeps the other control bits.
  _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (1ul << 24)));
#endif
}

}  // namespace tovarin
