// Upload credentials: the access token the page hands over and the account it
// belongs to. The native side never signs in; it only decides whether the
// current pair may be used for a meeting: a meeting is uploaded only with the
// token of the account that recorded it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tovarin {

struct UploadCredentials {
  std::string token;    // empty when signed out
  std::string user_id;  // trimmed; empty when none was given
};

class UploadCredentialStore {
 public:
  // Stores the token as given and the user id trimmed (none: empty), both at
  // once, then raises the generation by one.
  void set(std::string token, std::optional<std::string_view> user_id);
  // A copy of the token when `owner` is empty or equals the stored user id
  // byte for byte (the token may be empty); none otherwise.
  std::optional<std::string> usable_token(std::string_view owner) const;
  // Changes after every `set`; only a change means anything.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  UploadCredentials snapshot() const;

 private:
  mutable std::shared_mutex lock_;
  UploadCredentials value_;
  std::atomic<uint64_t> generation_{0};
};

// The process-wide pair (UPLOAD_CREDENTIALS), empty at start-up.
UploadCredentialStore& UPLOAD_CREDENTIALS();

void set_upload_credentials(std::string token, std::optional<std::string_view> user_id);
std::optional<std::string> usable_upload_token(std::string_view owner);

}  // namespace tovarin
