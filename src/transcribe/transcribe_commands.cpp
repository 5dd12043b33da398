/*
 * Binds the set_transcribe_token command to the process-wide credentials, while the handler takes
 * its store as a parameter.
 */
#include "transcribe/transcribe_commands.h"

#include "journal/unicode_text.h"

namespace tovarin {

CommandResult set_transcribe_token(UploadCredentialStore& store, const CommandArgs& args) {
  const std::string token = args.text("token");
  const auto user_id = args.text_or_null("userId");
  // The token is trimmed here because the store keeps it as given; the user id is trimmed there.
  store.set(std::string(trim_unicode_whitespace(token)),
            user_id ? std::optional<std::string_view>(*user_id) : std::nullopt);
  return Record(nullptr);
}

void register_transcribe_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("set_transcribe_token", [](const CommandArgs& args, const CallContext&) {
    return set_transcribe_token(UPLOAD_CREDENTIALS(), args);
  });
}

}  // namespace tovarin
