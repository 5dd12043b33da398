/*
 * Guards the feed slots and the microphone's name, which the threads of a recording share, with
 * one mutex each, so that work on one source's slot does not hold up the other's.
 */
#include "capture/capture_target.h"

#include <utility>

namespace tovarin {

// The caller gets its own share, so the feed stays valid for it even if set_feed replaces the slot
// right after.
std::shared_ptr<AudioFeed> CaptureTarget::feed(AudioSource source) {
  const bool system = source == AudioSource::system;
  std::lock_guard lock(system ? system_feed_mutex_ : mic_feed_mutex_);
  return system ? system_feed_ : mic_feed_;
}

void CaptureTarget::set_feed(AudioSource source, std::shared_ptr<AudioFeed> feed) {
  const bool system = source == AudioSource::system;
  std::shared_ptr<AudioFeed> old;
  {
    std::lock_guard lock(system ? system_feed_mutex_ : mic_feed_mutex_);
    old = std::exchange(system ? system_feed_ : mic_feed_, std::move(feed));
  }
  // `old` is let go outside the lock: it may be the feed's last share.
}

std::string CaptureTarget::device_name() {
  std::lock_guard lock(mic_device_mutex_);
  return mic_device_;
}

void CaptureTarget::set_device_name(std::string name) {
  std::lock_guard lock(mic_device_mutex_);
  mic_device_ = std::move(name);
}

}  // namespace tovarin
