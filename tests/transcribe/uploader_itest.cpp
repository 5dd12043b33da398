// The uploader against the stub service on loopback, through the real request
// code and HTTP client: transient failures, time-outs, resets, sign-in waits,
// filtered answers, stops, and a soak under random faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "transcribe/stub_service.h"
#include "transcribe/uploader.h"
#include "transcribe/worker_fixture.h"

namespace tovarin {
namespace {

using testing::StubService;
using testing::WorkerFixture;

// One stub process serves the whole suite and is reset before each test, which the exact request
// counts below rely on. Uploads run on the uploader's thread while the test reads the results,
// hence the mutex around outcomes_.
class UploaderAgainstStub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stub_ = new StubService(); }
  static void TearDownTestSuite() {
    // Deleting the stub also ends its process and waits for it.
    delete stub_;
    stub_ = nullptr;
  }
  void SetUp() override { stub_->reset(); }

  // The real request against the stub, with a client of the given overall
  // time-out; every outcome is remembered by seq (speech_ms is 1000 + seq).
  TranscribeFn request(std::chrono::milliseconds timeout = std::chrono::seconds(45)) {
    auto options = net::api_client_options();
    options.default_timeout = timeout;
    auto client = net::HttpClient::build(options);
    EXPECT_TRUE(client);
    // The callback keeps its own reference to the client, which therefore outlives this function.
    net::HttpClientRef shared = *client;
    // Captures this, so a worker that uses the callback must have exited before the fixture is
    // destroyed.
    return [this, shared, url = stub_->url()](std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                              std::string_view token) {
      auto outcome = transcribe_segment_at(url, [shared] { return net::HttpClientResult(shared); }, wav, speech_ms,
                                           prompt, token);
      // Taken after the request, so outcomes() is not blocked while an upload is under way.
      std::lock_guard lock(mutex_);
      outcomes_.emplace_back(speech_ms - 1000, outcome);
      return outcome;
    };
  }

  // Returns a copy made under the lock, so the caller can walk through it while uploads go on.
  std::vector<std::pair<uint32_t, TranscribeOutcome>> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

  // Polls for at least 20 seconds before it gives up. The ASSERT leaves just this helper: the test
  // is marked as failed but carries on after the call.
  static void wait_exited(UploadWorker& worker) {
    for (int i = 0; i < 20000 && !worker.exited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(worker.exited);
  }

  // The states in the order they were emitted, so a test can compare the whole course of a worker.
  static std::vector<std::string> states(const WorkerFixture& f) {
    std::vector<std::string> out;
    for (const auto& s : f.events.named("transcribe-status")) out.push_back(s["state"]);
    return out;
  }

  static StubService* stub_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, TranscribeOutcome>> outcomes_;
};

StubService* UploaderAgainstStub::stub_ = nullptr;

TEST_F(UploaderAgainstStub, RetriesTransientFailuresUntilTheSegmentIsDone) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  // Requests use up the faults in order. The two resets fall into a single attempt, so five faults
  // make four failed outcomes, and the sixth request gets the transcript.
  stub_->faults(Json::array({
      {{"path", "/api/transcribe"}, {"action", "status"}, {"status", 503}, {"body", ""}},
      {{"path", "/api/transcribe"}, {"action", "status"}, {"status", 500}, {"body", {{"detail", "model busy"}}}},
      // Two resets: the client itself resends once on a reused connection
      // that was reset before any answer.
      {{"path", "/api/transcribe"}, {"action", "reset"}},
      {{"path", "/api/transcribe"}, {"action", "reset"}},
      {{"path", "/api/transcribe"}, {"action", "hang"}},
  }));
  stub_->transcripts(Json::array({{{"text", "  Good morning everyone  "}, {"filtered", false}}}));
  // The 700 ms time-out is what ends the hanging request; with the default of 45 seconds the test
  // would outlast wait_exited.
  auto worker = f.worker(request(std::chrono::milliseconds(700)));
  enqueue_upload(*worker, f.hand_off(0, SegmentSource::You));
  // Closing lets the uploader exit once the queue is empty, instead of waiting for further jobs.
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  wait_exited(*worker);

  std::vector<std::string> texts;
  for (const auto& [seq, outcome] : outcomes()) texts.push_back(outcome.text);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Transcription error (HTTP 503)");
  EXPECT_EQ(texts[1], "Transcription error (500): model busy");
  EXPECT_TRUE(texts[2].starts_with("Network error: ")) << texts[2];
  EXPECT_EQ(texts[3], "The transcription server took too long to answer.");
  EXPECT_EQ(texts[4], "Good morning everyone");
  // Four failures in a row are reported as one "retrying", not one event each.
  EXPECT_EQ(states(f), (std::vector<std::string>{"retrying", "ok"}));
  EXPECT_EQ(read_segment_records(f.entry.folder).value().at(0).text, "Good morning everyone");
  // The pending file goes away once the segment is done.
  EXPECT_FALSE(std::filesystem::exists(f.pending(0, SegmentSource::You)));

  // What went out: the headers in order and the body of the Part's request.
  const Json sent = stub_->transcribe_requests().back();
  // The stub records the body as a string, so it needs parsing a second time.
  const Json body = Json::parse(sent["body"].get<std::string>());
  EXPECT_EQ(body["audioBase64"], base64_encode(WorkerFixture::wav_bytes(0)));
  EXPECT_EQ(body["speech_ms"], 1000);
  EXPECT_EQ(body["language"], Json::array());
  // Stays false if the header is missing altogether, which the loop alone would not notice.
  bool auth = false;
  for (const auto& h : sent["headers"]) {
    if (h[0] == "Authorization") auth = h[1] == "Bearer " + f.credentials.snapshot().token;
    EXPECT_NE(h[0], "User-Agent");
  }
  EXPECT_TRUE(auth);
}

TEST_F(UploaderAgainstStub, ReportsAnUnreachableServer) {
  WorkerFixture f;
  // Built by hand instead of through the fixture, because here the request has to go to a dead
  // port and through the shared API client.
  UploaderEnv env;
  env.emit = f.events.sink();
  env.credentials = &f.credentials;
  env.clock = &f.clock;
  // A port that was just free: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address has port 0, so bind() picks a free port and getsockname() reads back which
  // one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname() reads this as the size of the buffer before it writes the real length, so it
  // must be set first.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  env.transcribe = [url](std::string_view wav, uint32_t speech_ms, std::string_view prompt, std::string_view token) {
    return transcribe_segment_at(url, net::get_api_http_client, wav, speech_ms, prompt, token);
  };
  auto worker = new_upload_worker(env, testing::kMeetingId, std::nullopt, f.journal, {});
  enqueue_upload(*worker, f.hand_off(0));
  ASSERT_TRUE(spawn_uploader(worker));
  // The first status event shows that an attempt has failed. The queue is not closed and the
  // worker would go on retrying, so the stop has to come after this.
  ASSERT_TRUE(f.events.wait_for("transcribe-status", 1));
  request_upload_stop(*worker);
  wait_exited(*worker);
  EXPECT_EQ(upload_last_error(*worker), "Can't reach the transcription server. Check your internet connection.");
  // An unreachable server is no verdict on the segment: it stays queued and its audio stays on
  // disk for a later attempt.
  EXPECT_EQ(read_segment_records(f.entry.folder).value().at(0).status, SegmentStatus::Queued);
  EXPECT_TRUE(std::filesystem::exists(f.pending(0)));
}

TEST_F(UploaderAgainstStub, WaitsForANewTokenAfterA401) {
  WorkerFixture f;
  // The stub does not know this token and answers 401.
  f.credentials.set("expired-token", std::nullopt);
  auto held = f.clock.hold();  // the wait for a new token lasts until the test sets one
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  // The new token may be set only after this event; set earlier, it could be used for the first
  // attempt and no 401 would happen.
  ASSERT_TRUE(f.wait_for_event("transcribe-auth-needed"));
  EXPECT_EQ(to_compact_text(f.events.named("transcribe-auth-needed")[0]),
            R"({"meeting_id":"6a1f0c2e-0000-4000-8000-0000000000aa"})");
  EXPECT_EQ(upload_last_error(*worker), "Your session expired.");
  f.credentials.set(stub_->session().first, std::nullopt);
  // Lets the fake clock run again, so the uploader's wait can end and it finds the new token.
  ASSERT_TRUE(f.run_until([&] { return worker->exited.load(); }));
  EXPECT_EQ(states(f), (std::vector<std::string>{"auth", "ok"}));
  // One attempt with the old token and one with the new: nothing is sent while waiting.
  EXPECT_EQ(outcomes().size(), 2u);
  EXPECT_EQ(read_segment_records(f.entry.folder).value().at(0).text, "hello from the stub");
}

TEST_F(UploaderAgainstStub, UploadsOnlyWithTheTokenOfTheRecordingAccount) {
  WorkerFixture f;
  stub_->add_user("other@tovarin.test");
  const auto [other_token, other_id] = stub_->session("other@tovarin.test");
  // Both sessions are valid for the stub, so it would not refuse the wrong one; the worker has to
  // hold it back by itself.
  const auto [owner_token, owner_id] = stub_->session();
  f.credentials.set(other_token, other_id);
  auto held = f.clock.hold();
  // The worker belongs to the owner while the store holds the other account's token, so
  // usable_token() gives it nothing.
  auto worker = f.worker(request(), owner_id);
  enqueue_upload(*worker, f.hand_off(0));
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  ASSERT_TRUE(f.wait_for_event("transcribe-status"));
  // Gives the waiting uploader a second of fake time in which a wrong upload would show up.
  f.clock.sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(stub_->transcribe_requests().empty());  // the other account's token never went out
  f.credentials.set(owner_token, owner_id);
  ASSERT_TRUE(f.run_until([&] { return worker->exited.load(); }));
  const Json sent = stub_->transcribe_requests();
  // The single request is the one made after the owner's token was set.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(states(f), (std::vector<std::string>{"auth", "ok"}));
}

TEST_F(UploaderAgainstStub, NeverPutsALineBreakIntoTheAuthorizationHeader) {
  WorkerFixture f;
  const std::string token = stub_->session().first;
  // Sent as it stands, this value would end the Authorization header and add a second one of its
  // own.
  f.credentials.set(token + "\r\nX-Injected: 1", std::nullopt);
  auto held = f.clock.hold();
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  ASSERT_TRUE(spawn_uploader(worker));
  ASSERT_TRUE(f.wait_for_event("transcribe-status"));
  // The attempt fails as a network error, which is retried, and the stub has seen no request. The
  // segment is not lost and needs just a usable token.
  EXPECT_TRUE(upload_last_error(*worker)->starts_with("Network error: "));
  EXPECT_TRUE(stub_->transcribe_requests().empty());
  f.credentials.set(token, std::nullopt);  // a clean token is used at the next attempt
  // The queue stayed open until now, so the worker could not end before the second attempt.
  close_upload_queue(*worker);
  ASSERT_TRUE(f.run_until([&] { return worker->exited.load(); }));
  EXPECT_EQ(read_segment_records(f.entry.folder).value().at(0).status, SegmentStatus::Ok);
}

TEST_F(UploaderAgainstStub, RecordsFilteredAndRejectedAnswers) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  // The text comes along with the filtered flag to show that it is thrown away and does not reach
  // the record.
  stub_->transcripts(Json::array({{{"text", "hidden"}, {"filtered", true}}}));
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  enqueue_upload(*worker, f.hand_off(1, SegmentSource::Mic, 0, 0, "not a wav file"));  // the stub answers 400
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  wait_exited(*worker);
  const auto records = read_segment_records(f.entry.folder).value();
  EXPECT_TRUE(records.at(0).filtered);
  EXPECT_EQ(records.at(0).text, "");
  EXPECT_EQ(records.at(1).status, SegmentStatus::Failed);
  EXPECT_EQ(records.at(1).error, "Transcription rejected this segment (400): audio is not a WAV file");
  // Both answers are final, the rejection too, so neither segment keeps its pending file.
  EXPECT_TRUE(list_pending_segments(f.entry.folder).empty());
  // Neither a filtered nor a failed segment has text to show, so no transcript event is sent.
  EXPECT_TRUE(f.events.named("transcript-segment").empty());
}

TEST_F(UploaderAgainstStub, AnEndlessAnswerFailsTheSegmentOnceAndTheNextGoesOn) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  // The fault is used up by the first request; the second segment gets the transcript queued
  // below.
  stub_->faults(Json::array({{{"path", "/api/transcribe"}, {"action", "endless"}}}));
  stub_->transcripts(Json::array({{{"text", "next one"}, {"filtered", false}}}));
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  enqueue_upload(*worker, f.hand_off(1));
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  wait_exited(*worker);
  // One request per segment: an answer over the size limit is not tried again, since it would
  // block the queue behind it.
  EXPECT_EQ(stub_->transcribe_requests().size(), 2u);
  const auto records = read_segment_records(f.entry.folder).value();
  EXPECT_EQ(records.at(0).status, SegmentStatus::Failed);
  EXPECT_EQ(records.at(0).error, kTranscribeAnswerTooLarge);
  EXPECT_EQ(records.at(1).text, "next one");
}

TEST_F(UploaderAgainstStub, ALoneSurrogateInTheAnswerCostsOneCharacterNotTheSegment) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  // As a JavaScript server writes a string cut inside a surrogate pair.
  stub_->faults(Json::array({{{"path", "/api/transcribe"}, {"action", "status"}, {"status", 200},
                              {"body", R"({"text":"caf\ud83d","filtered":false})"}}}));
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  close_upload_queue(*worker);
  ASSERT_TRUE(spawn_uploader(worker));
  wait_exited(*worker);
  // A single outcome shows that the answer was accepted at once and not retried.
  EXPECT_EQ(outcomes().size(), 1u);
  const auto records = read_segment_records(f.entry.folder);
  // The record must also be readable afterwards: with the surrogate replaced by U+FFFD, the text
  // is valid UTF-8 again.
  ASSERT_TRUE(records.has_value()) << records.error();
  EXPECT_EQ(records->at(0).status, SegmentStatus::Ok);
  EXPECT_EQ(records->at(0).text, "caf\xEF\xBF\xBD");
}

TEST_F(UploaderAgainstStub, AStoppedWorkerFinishesItsRequestThenEnds) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  // The delay of 400 ms keeps the first request open long enough for the stop to arrive in the
  // middle of it.
  stub_->faults(Json{{"path", "/api/transcribe"}, {"action", "delay"}, {"ms", 400}});
  auto worker = f.worker(request());
  enqueue_upload(*worker, f.hand_off(0));
  enqueue_upload(*worker, f.hand_off(1));
  ASSERT_TRUE(spawn_uploader(worker));
  // Waits until the stub has received the first request; a stop before that could end the worker
  // with nothing sent.
  for (int i = 0; i < 2000 && stub_->transcribe_requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  request_upload_stop(*worker);
  // The worker exits with segment 1 still queued, so the queue never drains and the answer is
  // false.
  EXPECT_FALSE(wait_upload_queue_drained(*worker, real_clock(), std::chrono::seconds(5)));
  wait_exited(*worker);
  const auto records = read_segment_records(f.entry.folder).value();
  // The request in flight is completed and its result recorded, while segment 1 stays queued with
  // its file for later.
  EXPECT_EQ(records.at(0).status, SegmentStatus::Ok);
  EXPECT_EQ(records.at(1).status, SegmentStatus::Queued);
  EXPECT_FALSE(std::filesystem::exists(f.pending(0)));
  EXPECT_TRUE(std::filesystem::exists(f.pending(1)));
  // The finished segment is in the journal, but a stopped worker no longer sends its transcript
  // event.
  EXPECT_TRUE(f.events.named("transcript-segment").empty());
  EXPECT_EQ(stub_->transcribe_requests().size(), 1u);
}

TEST_F(UploaderAgainstStub, SoakUnderRandomFaults) {
  WorkerFixture f;
  f.credentials.set(stub_->session().first, std::nullopt);
  constexpr uint32_t kSegments = 200;
  // The seed is fixed, so each run builds the same list of faults.
  std::mt19937 rng(20240501);
  Json faults = Json::array();
  // About two faults in three are plain answers, so 200 segments need some 300 requests on
  // average; 600 entries leave room for bad luck.
  for (int i = 0; i < 3 * static_cast<int>(kSegments); ++i) {
    Json fault = {{"path", "/api/transcribe"}};
    if (rng() % 3 != 0) {
      fault["action"] = "delay";  // answered normally
      fault["ms"] = 0;
    } else if (rng() % 3 == 0) {
      fault["action"] = "reset";
    } else {
      fault["action"] = "status";
      // Both statuses are retried, so with enough attempts each segment must end as ok.
      fault["status"] = rng() % 2 ? 500 : 503;
    }
    faults.push_back(fault);
  }
  stub_->faults(faults);
  auto worker = f.worker(request());
  // Started before the jobs are added, so enqueueing and uploading overlap.
  ASSERT_TRUE(spawn_uploader(worker));
  for (uint32_t seq = 0; seq < kSegments; ++seq)
    enqueue_upload(*worker, f.hand_off(seq, static_cast<SegmentSource>(seq % 3)));
  close_upload_queue(*worker);
  // Runs on the real clock, as the requests take real time.
  ASSERT_TRUE(wait_upload_queue_drained(*worker, real_clock(), std::chrono::seconds(240)));
  wait_exited(*worker);

  const auto records = read_segment_records(f.entry.folder).value();
  ASSERT_EQ(records.size(), kSegments);
  // No segment may be given up, whatever faults it met.
  for (const auto& [seq, record] : records) EXPECT_EQ(record.status, SegmentStatus::Ok) << seq;
  EXPECT_TRUE(list_pending_segments(f.entry.folder).empty());
  // Once a segment's answer was taken as done, it is never sent again.
  std::set<uint32_t> done;
  size_t failures = 0;
  for (const auto& [seq, outcome] : outcomes()) {
    // Checked before the insert, so a second outcome of any kind after the ok is reported.
    EXPECT_FALSE(done.contains(seq)) << "seq " << seq << " uploaded again after its ok";
    if (outcome.kind == TranscribeOutcome::Kind::Transcribed) done.insert(seq);
    failures += outcome.kind == TranscribeOutcome::Kind::Retry;
  }
  EXPECT_EQ(done.size(), kSegments);
  // More than 200 / 5 = 40 failed attempts; otherwise the soak would pass without having tested
  // retries.
  EXPECT_GT(failures, kSegments / 5);  // the faults really happened
  // Exactly one event per segment: retries neither repeat nor lose one.
  EXPECT_EQ(f.events.named("transcript-segment").size(), kSegments);
}

}  // namespace
}  // namespace tovarin
