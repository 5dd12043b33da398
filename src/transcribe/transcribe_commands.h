#pragma once

#include "ipc/dispatcher.h"
#include "transcribe/credentials.h"

namespace tovarin {

// set_transcribe_token {token, userId}: stores the trimmed token and the
// account id it belongs to for the uploaders. Answers null.
CommandResult set_transcribe_token(UploadCredentialStore& store, const CommandArgs& args);
void register_transcribe_commands(Dispatcher& dispatcher);

}  // namespace tovarin
