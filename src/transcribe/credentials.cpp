#include "transcribe/credentials.h"

#include <mutex>

#include "journal/unicode_text.h"

namespace tovarin {

void UploadCredentialStore::set(std::string token, std::optional<std::string_view> user_id) {
  std::string user = user_id ? std::string(trim_unicode_whitespace(*user_id)) : std::string();
  {
    std::unique_lock lock(lock_);
    value_.token = std::move(token);
    value_.user_id = std::move(user);
  }
  // Raised after the write lock is gone: a waiter that sees the new generation
  // reads the new pair.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::string> UploadCredentialStore::usable_token(std::string_view owner) const {
  std::shared_lock lock(lock_);
  if (owner.empty() || owner == value_.user_id) return value_.token;
  return std::nullopt;
}

UploadCredentials UploadCredentialStore::snapshot() const {
  std::shared_lock lock(lock_);
  return value_;
}

UploadCredentialStore& UPLOAD_CREDENTIALS() {
  static UploadCredentialStore* store = new UploadCredentialStore();  // never destroyed: uploaders may outlive exit
  return *store;
}

void set_upload_credentials(std::string token, std::optional<std::string_view> user_id) {
  UPLOAD_CREDENTIALS().set(std::move(token), user_id);
}

std::optional<std::string> usable_upload_token(std::string_view owner) {
  return UPLOAD_CREDENTIALS().usable_token(owner);
}

}  // namespace tovarin
