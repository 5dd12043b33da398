/*
 * Builds the microphone and the system audio capture on shared PulseAudio connections. Each host
 * gets a healthy connection from its cache, asks the server for its defaults, looks up the source
 * or sink, and opens a record stream whose callbacks point back at the object that owns the
 * stream. That object is therefore made first and given its stream afterwards. Streams, devices
 * and captures hold the connection by shared pointer, so they keep theirs when the cache moves on
 * to a new one.
 */
#include "platform/pulse/pulse_hosts.h"


#include <mutex>

#include "capture/system_audio_io.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_record_stream.h"
#include "util/result.h"

namespace tovarin {

namespace {

// One connection per host, made again when the server went away.
class ConnectionCache {
 public:
  explicit ConnectionCache(std::string client) : client_(std::move(client)) {}
  Result<std::shared_ptr<PulseConnection>> get() {
    // Held while connecting too, so two callers at once end up sharing one new connection instead
    // of making two.
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->healthy()) return connection_;
    // A failed connect returns its error from here and leaves `connection_` as it was, so the next
    // call tries again.
    connection_ = TRY(PulseConnection::connect(client_));
    return connection_;
  }

 private:
  std::string client_;
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> connection_;
};

// The callback format for a source's own sample format; PulseAudio converts
// whatever the device has into one of the four the program takes.
SampleFormat format_for(pa_sample_format_t format) {
  // Byte order plays no part, as PulseAudio converts. The 24-bit formats go to I32 because 16 bits
  // would lose their low bits; whatever is not listed, such as 8-bit, becomes I16.
  switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I32;
    default:
      return SampleFormat::I16;
  }
}

// The NE formats are in the machine's own byte order, so the callbacks can read the samples
// directly. A source in S24LE, for instance, gives I32 above and is recorded here as S32NE, four
// bytes a sample.
pa_sample_format_t pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    default:
      return PA_SAMPLE_S16NE;
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<PulseRecordStream> stream, InputDataCallback data, void* data_context,
                   InputErrorCallback error, void* error_context, size_t sample_bytes)
      : data_(data), data_context_(data_context), error_(error), error_context_(error_context),
        sample_bytes_(sample_bytes), stream_(std::move(stream)) {}
  std::expected<void, std::string> play() override { return stream_->uncork(); }

  static void on_data(void* self, const void* bytes, size_t length) {
    auto* s = static_cast<PulseInputStream*>(self);
    // Bytes become a count of single samples over all channels, not of frames: 38400 bytes of
    // stereo F32 are 38400 / 4 = 9600 samples, or 4800 frames.
    s->data_(s->data_context_, bytes, length / s->sample_bytes_);
  }
  static void on_failure(void* self, bool gone, const std::string& description) {
    auto* s = static_cast<PulseInputStream*>(self);
    s->error_(s->error_context_, StreamError{gone, description});
  }
  // Completes the construction: the stream needs this object's address for its callbacks before it
  // can be opened.
  void attach(std::unique_ptr<PulseRecordStream> stream) { stream_ = std::move(stream); }

 private:
  InputDataCallback data_;
  void* data_context_;
  InputErrorCallback error_;
  void* error_context_;
  size_t sample_bytes_;
  std::unique_ptr<PulseRecordStream> stream_;  // last: disconnected first
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseConnection> connection, PulseSourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  // Works from the source details copied when the device was made, as default_config() does;
  // neither asks the server again.
  std::expected<std::string, std::string> name() override {
    if (source_.description.empty()) return std::unexpected(std::string("the source has no description"));
    return source_.description;
  }

  std::expected<StreamConfig, std::string> default_config() override {
    if (!pa_sample_spec_valid(&source_.spec)) return std::unexpected(std::string("the source reports no format"));
    return StreamConfig{source_.spec.rate, static_cast<uint16_t>(source_.spec.channels), format_for(source_.spec.format)};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const StreamConfig& config,
                                                                        InputDataCallback data, void* data_context,
                                                                        InputErrorCallback error,
                                                                        void* error_context) override {
    pa_sample_spec spec{pulse_format(config.format), config.sample_rate, static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("invalid sample format"));
    // Made without a stream, because its address goes into the options below as the context of
    // both callbacks. It stays on the heap at that address when the pointer is returned.
    // pa_sample_size() gives the bytes of one sample, not of a whole frame.
    auto input = std::make_unique<PulseInputStream>(nullptr, data, data_context, error, error_context,
                                                    pa_sample_size(&spec));
    PulseRecordStream::Options options;
    options.stream_name = "Tovarin microphone";
    options.media_name = "Meeting recording";
    options.source = source_.name;
    options.spec = spec;
    // Corked, the stream connects but delivers no audio until play() uncorks it.
    options.start_corked = true;
    options.on_data = PulseInputStream::on_data;
    options.data_context = input.get();
    options.on_failure = PulseInputStream::on_failure;
    options.failure_context = input.get();
    // If opening fails, the error returns from here and `input` is destroyed without ever having
    // had a stream.
    input->attach(TRY(PulseRecordStream::open(connection_, std::move(options))));
    return input;
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  PulseSourceInfo source_;
};

class PulseInputHost final : public InputHost {
 public:
  // Every failure, from no server to a default source that is a monitor, gives a null pointer
  // without a reason.
  std::unique_ptr<InputDevice> default_input_device() override {
    auto connection = cache_.get();
    if (!connection) return nullptr;
    auto server = (*connection)->server_info();
    if (!server || server->default_source.empty()) return nullptr;
    auto source = (*connection)->source_info(server->default_source);
    // What the speakers play is never the user's microphone.
    if (!source || source->is_monitor) return nullptr;
    return std::make_unique<PulseInputDevice>(*connection, std::move(*source));
  }

 private:
  ConnectionCache cache_{"Tovarin microphone"};
};

class PulseSystemAudioCapture final : public SystemAudioCapture {
 public:
  // `changes_seen` is the connection's change count read before the sink was
  // looked up, so a change made while the capture starts is not missed.
  PulseSystemAudioCapture(std::shared_ptr<PulseConnection> connection, uint32_t sink, std::string sink_name,
                          uint64_t changes_seen, std::unique_ptr<SystemAudioIoContext> io, double rate)
      : connection_(std::move(connection)), sink_(sink), sink_name_(std::move(sink_name)),
        changes_seen_(changes_seen), io_(std::move(io)), rate_(rate) {}
  ~PulseSystemAudioCapture() override { stream_.reset(); }  // no callback touches `io_` after this

  const std::shared_ptr<AudioFeed>& feed() const override { return io_->feed; }
  double rate() const override { return rate_; }
  uint32_t channels() const override { return 1; }
  std::expected<SystemAudioFormat, std::string> format() override {
    // Asked by index, so the answer concerns the sink being recorded even when the default has
    // moved elsewhere, and is an error once that sink is gone.
    auto sink = connection_->sink_info(sink_);
    if (!sink) return std::unexpected(sink.error());
    return SystemAudioFormat{static_cast<double>(sink->spec.rate), 1};
  }
  // The server is asked only after it announced a change, and asked again on
  // the next call while it cannot answer (a default that names a sink being
  // removed). A sink of the same name that came back is another sink (a new
  // index): the stream on the old one is gone. Should a server hand a new
  // sink both the old name and the old index, the dead stream is a stall.
  bool output_moved() override {
    // Read before the queries, so an event that arrives while they run leaves the counter ahead of
    // the stored value and the next call asks again. When nothing has changed, this costs one
    // atomic load and no lock.
    const uint64_t changes = connection_->output_changes();
    if (changes == changes_seen_) return false;
    const auto server = connection_->server_info();
    if (!server) return false;
    // Returns without storing the count, as does the next line, so the answer is worked out afresh
    // on each call until the default is the recorded sink's name again.
    if (server->default_sink.empty()) return true;
    if (server->default_sink != sink_name_) return true;
    const auto sink = connection_->sink_info(server->default_sink);
    if (!sink) return false;
    // Only a full answer settles the changes. With 3 stored and 5 counted, the same name and the
    // same index store 5 and return false, and later calls stop at the comparison above until the
    // count reaches 6.
    changes_seen_ = changes;
    return sink->index != sink_;
  }

  static void on_data(void* self, const void* bytes, size_t length) {
    auto* capture = static_cast<PulseSystemAudioCapture*>(self);
    // Uses `io_` alone, so a block that arrives before attach() is handled like any other. The
    // length is passed on in bytes, unlike the microphone's.
    write_system_audio_block(capture->io_.get(), static_cast<const float*>(bytes), length);
  }
  void attach(std::unique_ptr<PulseRecordStream> stream) { stream_ = std::move(stream); }

 private:
  std::shared_ptr<PulseConnection> connection_;
  uint32_t sink_;
  std::string sink_name_;
  uint64_t changes_seen_;
  std::unique_ptr<SystemAudioIoContext> io_;
  double rate_;
  std::unique_ptr<PulseRecordStream> stream_;
};

class PulseSystemAudioHost final : public SystemAudioHost {
 public:
  // Connects if need be, so it can block while the server answers.
  bool supported() override {
    auto connection = cache_.get();
    if (!connection) return false;
    auto server = (*connection)->server_info();
    return server && !server->default_sink.empty();
  }

  Result<std::unique_ptr<SystemAudioCapture>> start_capture(const SystemAudioRequest& request,
                                                           SystemAudioSetupFactory setup) override {
    const auto connection = TRY(cache_.get());
    // Must come before both lookups: a default that changes after this line raises the counter
    // past `changes`, and output_moved() will then look again.
    const uint64_t changes = connection->output_changes();
    const auto server = TRY(connection->server_info());
    if (server.default_sink.empty()) return std::unexpected(std::string("no default output device"));
    const auto sink = TRY(connection->sink_info(server.default_sink));

    // One channel: the sound server mixes the output down for us.
    const SystemAudioFormat format{static_cast<double>(sink.spec.rate), 1};
    // Called once the sink's rate is known and before the stream exists, because the feed it
    // returns must be in `io` when the first block arrives.
    const auto prepared = TRY(setup(format, request));

    auto io = std::make_unique<SystemAudioIoContext>();
    io->clock = request.clock;
    io->channels = 1;
    io->feed = prepared.feed;
    auto capture = std::make_unique<PulseSystemAudioCapture>(connection, sink.index, server.default_sink, changes,
                                                             std::move(io), format.rate);

    PulseRecordStream::Options options;
    options.stream_name = prepared.stream_name;
    options.media_name = request.media_name;
    options.source = sink.monitor_source;
    // The rate is the sink's own and matches `format`. A stereo sink at 44100 Hz is recorded as
    // one float channel at 44100 Hz, 4 bytes a frame.
    options.spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, sink.spec.rate, 1};
    // This stream is not corked, so blocks may come as soon as it connects. No failure callback is
    // set; a change of output is noticed by calling output_moved().
    options.on_data = PulseSystemAudioCapture::on_data;
    options.data_context = capture.get();
    capture->attach(TRY(PulseRecordStream::open(connection, std::move(options))));
    return capture;
  }

 private:
  ConnectionCache cache_{"Tovarin system audio"};
};

}  // namespace

std::shared_ptr<InputHost> make_pulse_input_host() { return std::make_shared<PulseInputHost>(); }
std::shared_ptr<SystemAudioHost> make_pulse_system_audio_host() { return std::make_shared<PulseSystemAudioHost>(); }

}  // namespace tovarin
