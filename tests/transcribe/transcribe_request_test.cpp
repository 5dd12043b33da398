/*
 * Checks how a segment's audio becomes a request body, how the server's answer or a network error
 * becomes a TranscribeOutcome, and which token a recording account may use. The classification
 * tests call the functions directly with tables of input and expected outcome. The size limit is
 * tested over loopback with a raw server per case, since it depends on how the answer arrives. The
 * credential test goes through the command decoder into the store and then asks the store for
 * tokens.
 */
#include "transcribe/transcribe_request.h"

#include <gtest/gtest.h>

#include "ipc/command_args.h"
#include "ipc/command_table.h"
#include "net/raw_server.h"
#include "transcribe/credentials.h"
#include "transcribe/transcribe_commands.h"

namespace tovarin {
namespace {

using K = TranscribeOutcome::Kind;

TEST(TranscribeRequest, BodyHasSortedKeysAndStandardBase64) {
  // The five bytes RIFF\xff end in a group of two, hence the single = at the end. The byte 0xff
  // also shows that audio is encoded as raw bytes, not as text.
  EXPECT_EQ(transcribe_body("RIFF\xff", 640, "earlier words"),
            R"({"audioBase64":"UklGRv8=","language":[],"mimeType":"audio/wav","prompt":"earlier words","speech_ms":640})");
  // One, two and three input bytes cover both paddings and none. The last vector splits into the
  // six-bit values 62, 63, 62, 63, which are +/+/ in the standard alphabet and would be -_-_ in
  // the URL one.
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& v : vectors) EXPECT_EQ(base64_encode(v.in), v.out) << v.in;
}

TEST(TranscribeRequest, ClassifiesAnswers) {
  // What the rows fix: null and false do not filter, while true, 0, [] and a non-empty string do,
  // and a filtered answer loses its text. A 2xx answer without usable text is retried. 400 and 413
  // reject the segment for good, 401 asks for a sign-in, and 302, 429 and 5xx are retried. For the
  // reason, error_description goes before message and detail before error; blank or non-string
  // fields are passed over. A lone surrogate becomes U+FFFD, the bytes EF BF BD.
  const struct {
    int status;
    const char* body;
    TranscribeOutcome outcome;
  } cases[] = {
      {200, R"({"text":"  hello there \n","filtered":false})", TranscribeOutcome::transcribed("hello there", false)},
      {200, R"({"text":""})", TranscribeOutcome::transcribed("", false)},
      {201, R"({"text":"x","filtered":null})", TranscribeOutcome::transcribed("x", false)},
      {200, R"({"text":"ignored","filtered":true})", TranscribeOutcome::transcribed("", true)},
      {200, R"({"filtered":"profanity"})", TranscribeOutcome::transcribed("", true)},
      {200, R"({"filtered":0})", TranscribeOutcome::transcribed("", true)},
      {200, R"({"filtered":[],"text":"x"})", TranscribeOutcome::transcribed("", true)},
      {200, R"({"text":"caf\ud800"})", TranscribeOutcome::transcribed("caf\xEF\xBF\xBD", false)},
      {200, R"({"filtered":""})", TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP 200)")},
      {200, "not json", TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP 200)")},
      {204, "", TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP 204)")},
      {200, R"(["text"])", TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP 200)")},
      {200, R"({"text":5})", TranscribeOutcome::retry("Unexpected answer from the transcription server (HTTP 200)")},
      {401, R"({"message":"   "})", TranscribeOutcome::auth_needed("Your session expired.")},
      {401, R"({"message":"second","error_description":" first "})", TranscribeOutcome::auth_needed("first")},
      {401, R"({"error":"bad_jwt"})", TranscribeOutcome::auth_needed("bad_jwt")},
      {413, "", TranscribeOutcome::rejected("Transcription rejected this segment (413): no reason given")},
      {400, R"({"detail":"not audio","error":"x"})",
       TranscribeOutcome::rejected("Transcription rejected this segment (400): not audio")},
      {500, R"({"detail":"model overloaded"})", TranscribeOutcome::retry("Transcription error (500): model overloaded")},
      {503, "", TranscribeOutcome::retry("Transcription error (HTTP 503)")},
      {429, R"({"error":5,"message":"slow down"})", TranscribeOutcome::retry("Transcription error (429): slow down")},
      {302, "", TranscribeOutcome::retry("Transcription error (HTTP 302)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_transcribe_answer(c.status, c.body), c.outcome) << c.status << " " << c.body;
  }
}

TEST(TranscribeRequest, MapsNetworkErrors) {
  using E = net::HttpErrorKind;
  // Time-outs and failed connections get a fixed text and drop the client's own message; other
  // errors keep it.
  EXPECT_EQ(map_network_error({E::Timeout, "x"}), "The transcription server took too long to answer.");
  EXPECT_EQ(map_network_error({E::Connect, "x"}),
            "Can't reach the transcription server. Check your internet connection.");
  EXPECT_EQ(map_network_error({E::Other, "connection reset"}), "Network error: connection reset");
}

TEST(TranscribeRequest, AnOversizedAnswerFailsTheSegmentForGood) {
  using net::testing::RawConnection;
  using net::testing::RawRequest;
  // The JSON around the text takes 9 + 2 = 11 bytes, so the answer is exactly as long as the limit
  // and must still be accepted.
  const std::string mib_answer = R"({"text":")" + std::string(kTranscribeMaxAnswerBytes - 11, 'a') + R"("})";
  ASSERT_EQ(mib_answer.size(), kTranscribeMaxAnswerBytes);
  // At 64 KiB a chunk, the endless handler reaches 1 MiB after 16 writes and gives up after 18, so
  // it ends even if the client keeps reading.
  const std::string chunk(64 * 1024, 'x');
  const struct {
    const char* name;
    net::testing::RawHandler handler;
    TranscribeOutcome::Kind kind;
  } cases[] = {
      {"endless", [&](const RawRequest&, RawConnection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"text\":\"");
         // Until the client goes away, and a little beyond the limit at most.
         for (size_t sent = 0; sent <= kTranscribeMaxAnswerBytes + chunk.size(); sent += chunk.size()) c.write(chunk);
       }, K::Rejected},
      {"declared above 1 MiB", [](const RawRequest&, RawConnection& c) {
         // One byte more than 1 MiB is declared and a single byte of body sent, so the refusal has
         // to come from the declared length.
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n{");
       }, K::Rejected},
      {"exactly 1 MiB", [&](const RawRequest&, RawConnection& c) {
         c.write(net::testing::http_answer(200, {}, mib_answer));
       }, K::Transcribed},
  };
  auto client = net::HttpClient::build(net::api_client_options());
  ASSERT_TRUE(client);
  const net::HttpClientRef shared = *client;
  for (const auto& c : cases) {
    net::testing::RawServer server(c.handler);
    // The callback hands out the same client for each case, while the server is new for each.
    const auto outcome = transcribe_segment_at(server.url(""), [shared] { return net::HttpClientResult(shared); },
                                               "RIFF", 640, "", "tok");
    // The accepted answer holds about 1 MiB of text; the cut keeps a failure message readable.
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.text.substr(0, 80);
    if (c.kind == K::Rejected) {
      EXPECT_EQ(outcome.text, kTranscribeAnswerTooLarge) << c.name;
    }
  }
}

TEST(UploadCredentials, UsableOnlyForTheRecordingAccount) {
  UploadCredentialStore store;
  EXPECT_EQ(store.usable_token(""), "");  // nothing stored yet: the empty token
  EXPECT_EQ(store.usable_token("u1"), std::nullopt);

  const auto spec = *find_command("set_transcribe_token");
  // The blanks around both values must be gone in the snapshot below.
  auto args = decode_command_args(spec, Json::parse(R"({"token":"  tok-1  ","userId":" u1 "})"));
  ASSERT_TRUE(args);
  const uint64_t before = store.generation();
  EXPECT_EQ(set_transcribe_token(store, *args).value(), Record(nullptr));
  // Setting credentials raises the generation by one, which lets a reader notice a change.
  EXPECT_EQ(store.generation(), before + 1);
  EXPECT_EQ(store.snapshot().token, "tok-1");
  EXPECT_EQ(store.snapshot().user_id, "u1");

  const struct {
    const char* owner;
    std::optional<std::string> token;
  } cases[] = {{"u1", "tok-1"}, {"", "tok-1"}, {"U1", std::nullopt}, {"u2", std::nullopt}};
  // A recording without owner takes whatever token is stored; one with an owner needs exactly the
  // same id, so U1 does not match u1.
  for (const auto& c : cases) EXPECT_EQ(store.usable_token(c.owner), c.token) << c.owner;

  // Signed out: a meeting without owner still gets the (empty) token.
  args = decode_command_args(spec, Json::parse(R"({"token":"","userId":null})"));
  ASSERT_TRUE(set_transcribe_token(store, *args));
  EXPECT_EQ(store.usable_token(""), "");
  EXPECT_EQ(store.usable_token("u1"), std::nullopt);

  // An empty token is a valid sign-out, but leaving the token out is an error.
  EXPECT_FALSE(decode_command_args(spec, Json::parse(R"({"userId":"u1"})")));  // token required
}

}  // namespace
}  // namespace tovarin
