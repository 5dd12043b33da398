/*
 * Runs a PulseAudio context on a threaded main loop and turns its asynchronous calls into blocking
 * ones. A request is sent with the loop locked, wait() sleeps until a callback on the loop's
 * thread signals, and the reply is copied into a Query on the caller's stack. connect() returns a
 * connection only once the context is ready and the subscription request has been waited for. From
 * then on server and sink events raise an atomic counter, which can be read without the lock.
 */
#include "platform/pulse/pulse_connection.h"

namespace tovarin {

namespace {
// Carries no result: it wakes the waiting thread, which then reads the context's state again for
// itself.
void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Lives on the stack of the thread that asks and is filled on the loop's thread. An `info` still
// empty after the wait means that no answer came, which the callers turn into an error.
template <class Info>
struct Query {
  pa_threaded_mainloop* loop;
  std::optional<Info> info;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query<PulseServerInfo>*>(data);
  // A null info is a failed request; the signal below is still needed, or the asking thread would
  // sleep on.
  if (info != nullptr) {
    q->info = PulseServerInfo{info->default_source_name ? info->default_source_name : "",
                              info->default_sink_name ? info->default_sink_name : ""};
  }
  pa_threaded_mainloop_signal(q->loop, 0);
}

// PulseAudio answers source and sink queries as a list: a call per entry with `eol` 0, then a last
// one with `eol` nonzero, negative on error. Only that last call wakes the caller, and the first
// entry is the one kept.
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<Query<PulseSourceInfo>*>(data);
  if (eol == 0 && info != nullptr && !q->info) {
    q->info = PulseSourceInfo{info->name ? info->name : "", info->description ? info->description : "",
                              info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
  }
  if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* q = static_cast<Query<PulseSinkInfo>*>(data);
  if (eol == 0 && info != nullptr && !q->info) {
    q->info = PulseSinkInfo{info->index, info->monitor_source_name ? info->monitor_source_name : "",
                            info->sample_spec};
  }
  if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
}
}  // namespace

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseConnection::connect(const std::string& client_name) {
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return std::unexpected(std::string("could not make a PulseAudio main loop"));
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str());
  if (c->context_ == nullptr) return std::unexpected(std::string("could not make a PulseAudio context"));
  // Set before the thread starts and the context connects, so that no change of state goes by
  // without a signal.
  pa_context_set_state_callback(c->context_, signal_loop, c->loop_);
  if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(std::string("could not start PulseAudio"));

  // Declared after `c`, so an error return below unlocks the loop before the destructor stops it;
  // stopping waits for the loop's thread, which must be able to take the lock.
  PulseLock lock(c->loop_);
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(c->last_error());
  }
  // The state is tested before each wait because a signal says only that something happened.
  // Connecting passes through several good states before READY, and each one leads to another
  // round.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(c->last_error());
    pa_threaded_mainloop_wait(c->loop_);
  }
  // Only the server (its defaults) and the sinks: what an output capture
  // follows. Events on streams and sources would wake the loop for nothing.
  pa_context_set_subscribe_callback(c->context_, on_event, c.get());
  pa_operation* subscribed = pa_context_subscribe(
      c->context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      c->loop_);
  if (subscribed == nullptr) return std::unexpected(c->last_error());
  c->wait(subscribed);
  return c;
}

// Runs on the loop's thread. The kind of event is ignored, since the subscription mask already
// limits it to the server and the sinks.
void PulseConnection::on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
  static_cast<PulseConnection*>(self)->output_changes_.fetch_add(1, std::memory_order_acq_rel);
}

PulseConnection::~PulseConnection() {
  // Once the loop's thread has ended, no callback can run and the calls below need no lock. The
  // callbacks are cleared before the disconnect, which is itself a change of state, and the loop
  // is freed last because the context uses its API.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// A context that has failed or terminated does not become ready again, so after false a new
// connection has to be made.
bool PulseConnection::healthy() {
  PulseLock lock(loop_);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Takes no lock itself, so call it with the loop locked, before another request can change the
// error.
std::string PulseConnection::last_error() { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::wait(pa_operation* operation) {
  if (operation == nullptr) return;
  // Waiting releases the lock, which lets the loop's thread run the callbacks. The context is
  // tested as well, so a server that goes away ends the wait instead of leaving the caller asleep.
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
         pa_context_get_state(context_) == PA_CONTEXT_READY) {
    pa_threaded_mainloop_wait(loop_);
  }
  pa_operation_unref(operation);
}

std::expected<PulseServerInfo, std::string> PulseConnection::server_info() {
  PulseLock lock(loop_);
  Query<PulseServerInfo> q{loop_};
  wait(pa_context_get_server_info(context_, on_server_info, &q));
  if (!q.info) return std::unexpected(last_error());
  return *q.info;
}

std::expected<PulseSourceInfo, std::string> PulseConnection::source_info(const std::string& name) {
  PulseLock lock(loop_);
  Query<PulseSourceInfo> q{loop_};
  wait(pa_context_get_source_info_by_name(context_, name.c_str(), on_source_info, &q));
  if (!q.info) return std::unexpected(last_error());
  return *q.info;
}

std::expected<PulseSinkInfo, std::string> PulseConnection::sink_info(const std::string& name) {
  PulseLock lock(loop_);
  Query<PulseSinkInfo> q{loop_};
  wait(pa_context_get_sink_info_by_name(context_, name.c_str(), on_sink_info, &q));
  if (!q.info) return std::unexpected(last_error());
  return *q.info;
}

// An index names one particular sink, so this fails once that sink is removed, even if another
// with the same name has taken its place.
std::expected<PulseSinkInfo, std::string> PulseConnection::sink_info(uint32_t index) {
  PulseLock lock(loop_);
  Query<PulseSinkInfo> q{loop_};
  wait(pa_context_get_sink_info_by_index(context_, index, on_sink_info, &q));
  if (!q.info) return std::unexpected(last_error());
  return *q.info;
}

}  // namespace tovarin
