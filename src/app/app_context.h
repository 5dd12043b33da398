// The generated application context: identity, the window `main`, the
// deep-link scheme, the page's grants, the icon and the asset table, all taken
// from tables compiled into the program (config/ and the page, embedded by
// tools/embed_assets). Nothing is read from disk.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "platform/app_context.h"

namespace tovarin {

// The tables linked into the program.
namespace embedded {
std::span<const platform::EmbeddedAsset> config_files();
std::span<const platform::EmbeddedAsset> page_assets();
}  // namespace embedded

// Builds the context from a configuration table and a page table. Fails only
// on a damaged or incomplete configuration.
std::expected<platform::AppContext, std::string> build_app_context(
    std::span<const platform::EmbeddedAsset> config, std::span<const platform::EmbeddedAsset> page);

// The program's own context.
std::expected<platform::AppContext, std::string> build_app_context();

}  // namespace tovarin
