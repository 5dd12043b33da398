/*
 * Checks how the text of a development port setting becomes the pair of origins the program talks
 * to. Each case hands a text and the same compiled pair to dev_service_origins and inspects the
 * expected it returns: a pair or an error text.
 */
#include "net/service_origins.h"

#include <gtest/gtest.h>

namespace tovarin::net {
namespace {

const ServiceOrigins kCompiled{"https://app.example", "https://auth.example"};

TEST(DevServiceOrigins, UnsetOrEmptyKeepsTheCompiledOrigins) {
  EXPECT_EQ(dev_service_origins(std::nullopt, kCompiled), kCompiled);
  EXPECT_EQ(dev_service_origins("", kCompiled), kCompiled);
}

TEST(DevServiceOrigins, APortPointsBothAtTheLoopbackStub) {
  // 1 and 65535 are the ends of the range. "080" must come out as port 80, so the origin is built
  // from the number, not the text.
  for (const auto& [text, origin] : {std::pair{"43629", "http://127.0.0.1:43629"}, {"1", "http://127.0.0.1:1"},
                                     {"65535", "http://127.0.0.1:65535"}, {"080", "http://127.0.0.1:80"}}) {
    auto origins = dev_service_origins(text, kCompiled);
    ASSERT_TRUE(origins.has_value()) << text;
    EXPECT_EQ(origins->service_base_url, origin);
    EXPECT_EQ(origins->auth_url, origin);
  }
}

TEST(DevServiceOrigins, AnythingElseIsRefusedByName) {
  // 0 and 65536 sit just outside the range. "80 " and "8o" begin with digits, so a parse that
  // stops at the first other character would let them through.
  for (const char* text : {"0", "65536", "99999999999", "-1", "+80", " 80", "80 ", "8o", "http://example.com:80",
                           "127.0.0.1:80"}) {
    auto origins = dev_service_origins(text, kCompiled);
    ASSERT_FALSE(origins.has_value()) << text;
    EXPECT_EQ(origins.error(),
              std::string("TOVARIN_DEV_SERVICE_PORT must be a port number from 1 to 65535, not \"") + text + "\"");
  }
}

}  // namespace
}  // namespace tovarin::net
