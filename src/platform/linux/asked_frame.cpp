#include "platform/linux/asked_frame.h"

#include <cmath>

namespace tovarin::platform::gtk {

bool AskedFrame::fresh(Instant at) const { return clock_.now() - at < kStandIn; }

void AskedFrame::size_asked(LogicalSize size) { size_ = PendingSize{size, clock_.now(), 0}; }

void AskedFrame::position_asked(PhysicalPosition position) {
  position_ = PendingPosition{position, clock_.now()};
  // Once the window is mapped, a place the program asks for ends the
  // manager's placing: the report of it is the program's own move.
  if (mapped_) settling_.reset();
}

std::optional<LogicalSize> AskedFrame::size() const {
  if (size_ && fresh(size_->at)) return size_->size;
  return std::nullopt;
}

std::optional<PhysicalPosition> AskedFrame::position() const {
  if (position_ && fresh(position_->at)) return position_->position;
  return std::nullopt;
}

void AskedFrame::moved_reported() { position_.reset(); }

void AskedFrame::mapped(std::optional<PhysicalPosition> asked_again) {
  mapped_ = true;
  if (asked_again) settling_ = PendingPosition{*asked_again, clock_.now()};
}

bool AskedFrame::placing(PhysicalPosition reported) {
  if (!mapped_) return true;
  if (!settling_) return false;
  // A manager that keeps the window elsewhere leaves the user to move it.
  if (!fresh(settling_->at)) {
    settling_.reset();
    return false;
  }
  if (reported == settling_->position) settling_.reset();
  return true;
}

std::optional<LogicalSize> AskedFrame::resized_reported(LogicalSize reported) {
  if (!size_) return std::nullopt;
  const bool matches = std::abs(reported.width - size_->size.width) < 1.0 &&
                       std::abs(reported.height - size_->size.height) < 1.0;
  if (matches || !fresh(size_->at) || size_->retries >= kSizeRetries) {
    size_.reset();
    return std::nullopt;
  }
  ++size_->retries;
  return size_->size;
}

}  // namespace tovarin::platform::gtk
