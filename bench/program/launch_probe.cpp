// Starts a program and reports, in milliseconds from the start, when its
// window of a given title is mapped (viewable) and when it is drawn (its
// pixels hold more than a few colours). The program is left running; its
// process id is printed first.
//
//   tovarin-launch-probe TITLE -- COMMAND [ARGS...]
//   → pid=1234 mapped_ms=312 drawn_ms=498
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kGiveUp = std::chrono::seconds(30);
constexpr size_t kDrawnColours = 8;

std::string title_of(Display* x, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(x, w, &name) != 0 && name != nullptr) out = name;
  if (name != nullptr) XFree(name);
  return out;
}

// Depth first through the whole tree: window managers put clients in frames.
Window find_viewable(Display* x, Window at, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, at, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, children[i], &attributes) == 0) continue;
    if (attributes.map_state == IsViewable && title_of(x, children[i]) == title) {
      found = children[i];
    } else {
      found = find_viewable(x, children[i], title);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

size_t colours_of(Display* x, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, w, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) return 0;
  XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int row = 0; row < image->height && colours.size() <= kDrawnColours; ++row) {
    for (int column = 0; column < image->width; ++column) colours.insert(XGetPixel(image, column, row) & 0xffffff);
  }
  XDestroyImage(image);
  return colours.size();
}

long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: %s TITLE -- COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "launch probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The program's output goes with the probe's diagnostics, so that a
    // caller reading the report is not kept waiting by the program's stdout.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[3], argv + 3);
    std::perror("launch probe: exec");
    _exit(127);
  }
  std::printf("pid=%d", static_cast<int>(pid));
  std::fflush(stdout);

  Window window = 0;
  while (window == 0 && Clock::now() - start < kGiveUp) {
    window = find_viewable(x, DefaultRootWindow(x), title);
    if (window == 0) std::this_thread::sleep_for(kPoll);
  }
  if (window == 0) {
    std::printf(" mapped_ms=none drawn_ms=none\n");
    return 1;
  }
  std::printf(" mapped_ms=%ld", ms_since(start));
  std::fflush(stdout);
  while (colours_of(x, window) <= kDrawnColours && Clock::now() - start < kGiveUp) std::this_thread::sleep_for(kPoll);
  if (Clock::now() - start >= kGiveUp) {
    std::printf(" drawn_ms=none\n");
    return 1;
  }
  std::printf(" drawn_ms=%ld\n", ms_since(start));
  XCloseDisplay(x);
  return 0;
}
