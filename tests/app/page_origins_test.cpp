/*
 * Checks how the page's settings module is rewritten to carry the service origins it is given, and
 * how the asset store serves a file whose bytes were replaced. The first test puts the app
 * context's own module through settings_module_with and compares what remains once both origin
 * lines are blanked. The second uses short hand-written modules to pin the errors and the exact
 * output. The third replaces a stored path and loads it back.
 */
#include "app/page_origins.h"

#include <gtest/gtest.h>

#include "app/app_context.h"

namespace tovarin {
namespace {

const net::ServiceOrigins kStub{"http://127.0.0.1:43629", "http://127.0.0.1:43630"};

TEST(PageOrigins, TheGeneratedModuleGetsBothOriginsAndKeepsEverythingElse) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  const std::string generated = ctx->assets.load("/lib/settings.js")->bytes;

  auto module = settings_module_with(generated, kStub);
  ASSERT_TRUE(module.has_value()) << module.error();
  EXPECT_NE(module->find("\nexport const APP_ORIGIN = \"http://127.0.0.1:43629\";\n"), std::string::npos);
  EXPECT_NE(module->find("\nexport const AUTH_URL = \"http://127.0.0.1:43630\";\n"), std::string::npos);
  // Cuts each export up to its line end but leaves the newline, so a line gained or lost elsewhere
  // still breaks the comparison. Both names must be present, because erase at npos throws
  // std::out_of_range.
  auto without_origins = [](std::string text) {
    for (const char* name : {"APP_ORIGIN", "AUTH_URL"}) {
      const size_t at = text.find(std::string("export const ") + name);
      text.erase(at, text.find('\n', at) - at);
    }
    return text;
  };
  EXPECT_EQ(without_origins(*module), without_origins(generated));
}

TEST(PageOrigins, AModuleWithoutEitherLineIsRefused) {
  // A declaration without its semicolon and line end does not count as the line, nor does one
  // behind a comment sign.
  const std::pair<const char*, const char*> cases[] = {
      {"export const AUTH_URL = \"x\";\n", "the page's settings module has no APP_ORIGIN line"},
      {"export const APP_ORIGIN = \"x\";\n", "the page's settings module has no AUTH_URL line"},
      {"export const APP_ORIGIN = \"x\"", "the page's settings module has no APP_ORIGIN line"},
      {"// export const APP_ORIGIN = \"x\";\nexport const AUTH_URL = \"x\";\n",
       "the page's settings module has no APP_ORIGIN line"},
  };
  for (const auto& [module, error] : cases) {
    auto rewritten = settings_module_with(module, kStub);
    ASSERT_FALSE(rewritten.has_value()) << module;
    EXPECT_EQ(rewritten.error(), error);
  }
  EXPECT_EQ(*settings_module_with("export const APP_ORIGIN = \"a\";\nexport const AUTH_URL = \"b\";\n", kStub),
            "export const APP_ORIGIN = \"http://127.0.0.1:43629\";\nexport const AUTH_URL = \"http://127.0.0.1:43630\";\n");
}

TEST(PageOrigins, AReplacedFileIsServedWithItsOwnType) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  ASSERT_TRUE(ctx->assets.replace("/lib/settings.js", "export const X = 1;\n").has_value());
  auto served = ctx->assets.load("/lib/settings.js");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->bytes, "export const X = 1;\n");
  EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
  // A path that is not already stored cannot be replaced, and the failed attempt does not add it.
  EXPECT_EQ(ctx->assets.replace("/lib/other.js", "x").error(), "not found");
  EXPECT_EQ(ctx->assets.load("/lib/other.js").error(), "not found");
}

}  // namespace
}  // namespace tovarin
