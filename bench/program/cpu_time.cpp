// Prints how much CPU time the given processes have used so far, in
// nanoseconds, summed. A process's CPU clock counts every thread it has had,
// the ones that have ended too. /proc's utime and stime are whole clock ticks
// of 10 ms, as coarse as the difference measured between two idle windows.
//
//   tovarin-cpu-time PID...  → 1234567890
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  long long total = 0;
  for (int i = 1; i < argc; ++i) {
    clockid_t clock;
    timespec used;
    // A process that ended since it was listed has nothing more to add.
    if (clock_getcpuclockid(static_cast<pid_t>(atoi(argv[i])), &clock) != 0) continue;
    if (clock_gettime(clock, &used) != 0) continue;
    total += used.tv_sec * 1000000000LL + used.tv_nsec;
  }
  printf("%lld\n", total);
  return 0;
}
