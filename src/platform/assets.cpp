/*
 * Serves the embedded page's files from a table of brotli streams. load looks a path up by exact
 * match, then answers either the bytes that replace stored for it or the freshly decoded stream,
 * with the row's content type in both cases. The map of replacements has no lock, so replace must
 * not run at the same time as load.
 */
#include "platform/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace tovarin::platform {

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream, size_t expected_size) {
  std::string out(expected_size, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  size_t out_size = expected_size;
  // One byte of slack would tell a longer stream from an exact one; the
  // one-shot decoder already fails when the output does not fit.
  const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &out_size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("brotli stream is damaged");
  // A shorter stream decodes without error but would leave zero bytes at the end of `out`.
  if (out_size != expected_size) return std::unexpected("brotli stream has the wrong length");
  return out;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& row : rows_) {
    // The pointer leads into the table's own rows and is valid as long as they are.
    if (row.path == path) return &row;
  }
  return nullptr;
}

std::expected<DecodedAsset, std::string> AssetTable::load(std::string_view path) const {
  const EmbeddedAsset* row = find(path);
  if (row == nullptr) return std::unexpected("not found");
  if (auto replaced = replaced_.find(path); replaced != replaced_.end()) {
    // Replacement bytes are answered as stored: they are plain, not brotli.
    return DecodedAsset{std::string(row->content_type), replaced->second};
  }
  auto bytes = brotli_decode({row->brotli, row->brotli_size}, row->decoded_size);
  if (!bytes) return std::unexpected(bytes.error());
  return DecodedAsset{std::string(row->content_type), std::move(*bytes)};
}

std::expected<void, std::string> AssetTable::replace(std::string_view path, std::string bytes) {
  if (find(path) == nullptr) return std::unexpected("not found");
  // A second replacement of the same path overwrites the first.
  replaced_.insert_or_assign(std::string(path), std::move(bytes));
  return {};
}

}  // namespace tovarin::platform
