// The embedded page: every file compressed with brotli at build time by
// tools/embed_assets, decoded when it is served. Nothing is read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::platform {

// One row of a generated table.
struct EmbeddedAsset {
  std::string_view path;          // absolute, "/index.html"
  std::string_view content_type;  // chosen from the extension at build time
  const unsigned char* brotli;    // one brotli stream
  size_t brotli_size;
  size_t decoded_size;
};

struct DecodedAsset {
  std::string content_type;
  std::string bytes;
};

// The content type a file extension gives ("application/octet-stream" for an
// unknown one). Modules need "text/javascript".
std::string_view content_type_for_path(std::string_view path);

// Decodes one brotli stream that must yield exactly `expected_size` bytes.
std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream, size_t expected_size);

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> rows) : rows_(rows) {}

  std::span<const EmbeddedAsset> rows() const { return rows_; }
  const EmbeddedAsset* find(std::string_view path) const;

  // The file at an absolute path of the table, decoded; "not found" for a
  // path outside it, the decoder's complaint for a damaged stream.
  std::expected<DecodedAsset, std::string> load(std::string_view path) const;

  // From now on `load` answers `bytes` for `path`, with the embedded file's
  // content type. Only a path of the table can be replaced ("not found").
  std::expected<void, std::string> replace(std::string_view path, std::string bytes);

 private:
  std::span<const EmbeddedAsset> rows_;
  std::map<std::string, std::string, std::less<>> replaced_;  // path to bytes
};

}  // namespace tovarin::platform
