#include "platform/linux/asked_frame.h"

#include <cmath>

namespace tovarin::platform::gtk {

bool AskedFrame::fresh(Instant at) const { return clock_.now() - at < kStandIn; }

void AskedFrame::size_asked(LogicalSize size) { size_ = PendingSize{size, clock_.now(), 0}; }

void AskedFrame::position_asked(PhysicalPosition position) { position_ = PendingPosition{position, clock_.now()}; }

std::optional<LogicalSize> AskedFrame::size() const {
  if (size_ && fresh(size_->at)) return size_->size;
  return std::nullopt;
}

std::optional<PhysicalPosition> AskedFrame::position() const {
  if (position_ && fresh(position_->at)) return position_->position;
  return std::nullopt;
}

void AskedFrame::moved_reported() { position_.reset(); }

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
