/*
 * Opens a record stream on a named source, hands its blocks to a plain callback and reports its
 * failure at most once. open() and uncork() block with the loop locked until the loop's thread
 * signals, while on_read() and on_state() run on that thread. Errors before the stream is ready
 * come back from open(); later ones go to the failure callback.
 */
#include "platform/pulse/pulse_record_stream.h"

namespace tovarin {

void PulseRecordStream::on_read(pa_stream* stream, size_t, void* data) {
  auto* self = static_cast<PulseRecordStream*>(data);
  // Several fragments may be waiting, so it reads until none is left.
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &bytes, &length) < 0) return;
    if (length == 0) return;
    // A hole (no data but a length) carries no samples; the feed's clock
    // accounts for the gap.
    if (bytes != nullptr) self->options_.on_data(self->options_.data_context, bytes, length);
    // The dropped fragment's memory belongs to the stream, so this comes after the callback, which
    // must copy what it wants to keep. A hole has to be dropped too, or the next peek would return
    // it again.
    pa_stream_drop(stream);
  }
}

void PulseRecordStream::on_state(pa_stream* stream, void* data) {
  auto* self = static_cast<PulseRecordStream*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) self->ready_ = true;
  // Without `ready_`, a failure while connecting would be reported twice, here and by open().
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_ && !self->failure_reported_) {
    self->failure_reported_ = true;
    const int error = pa_context_errno(self->connection_->context());
    // A stream whose source is removed typically fails with PA_ERR_KILLED, which counts as gone;
    // an error not listed here is passed on with `gone` false.
    const bool gone = state == PA_STREAM_TERMINATED || error == PA_ERR_KILLED || error == PA_ERR_NOENTITY ||
                      error == PA_ERR_CONNECTIONTERMINATED;
    if (self->options_.on_failure) self->options_.on_failure(self->options_.failure_context, gone, pa_strerror(error));
  }
  pa_threaded_mainloop_signal(self->connection_->loop(), 0);
}

std::expected<std::unique_ptr<PulseRecordStream>, std::string> PulseRecordStream::open(
    std::shared_ptr<PulseConnection> connection, Options options) {
  std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(std::move(connection), std::move(options)));
  PulseConnection& c = *self->connection_;
  // Declared after `self`, so on an error return it is released before the destructor takes the
  // lock again.
  PulseLock lock(c.loop());

  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_NAME, self->options_.media_name.c_str());
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tovarin");
  self->stream_ = pa_stream_new_with_proplist(c.context(), self->options_.stream_name.c_str(), &self->options_.spec,
                                              nullptr, props);
  pa_proplist_free(props);
  if (self->stream_ == nullptr) return std::unexpected(c.last_error());
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  pa_stream_set_read_callback(self->stream_, on_read, self.get());

  // Blocks of about 100 ms: every wake-up of the client costs more than the
  // samples it carries, and 100 ms still keeps levels and captions live.
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server. The three on the next line matter only for
  // playback.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // Worked out from the format: float mono at 44100 Hz gives 4410 frames of 4 bytes, 17640 bytes.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(100'000, &self->options_.spec));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                              (self->options_.start_corked ? PA_STREAM_START_CORKED : 0));
  if (pa_stream_connect_record(self->stream_, self->options_.source.c_str(), &attr, flags) < 0) {
    return std::unexpected(c.last_error());
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(self->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(c.last_error());
    pa_threaded_mainloop_wait(c.loop());
  }
  return self;
}

PulseRecordStream::~PulseRecordStream() {
  if (stream_ == nullptr) return;
  // Needs the lock, so the stream must not be destroyed on the loop's thread. Clearing the state
  // callback first keeps our own disconnect from being reported as a failure. The lock is released
  // before `connection_`, perhaps the last reference to the loop, is let go.
  PulseLock lock(connection_->loop());
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

namespace {
void on_success(pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
}  // namespace

// The reply's success flag is ignored; what counts is whether the stream is still good after the
// wait.
std::expected<void, std::string> PulseRecordStream::uncork() {
  PulseLock lock(connection_->loop());
  pa_operation* op = pa_stream_cork(stream_, 0, on_success, connection_->loop());
  if (op == nullptr) return std::unexpected(connection_->last_error());
  connection_->wait(op);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return std::unexpected(connection_->last_error());
  return {};
}

}  // namespace tovarin
