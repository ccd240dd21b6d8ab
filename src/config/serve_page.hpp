// Answers a request under the application scheme from the page's asset table.
// Portable: the web view's scheme handler only passes the path in and the
// answer out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/context.hpp"

namespace tellarine::config {

struct ServedAsset {
  std::string path;        // the table entry that answered
  std::string body;        // decompressed
  std::string media_type;  // e.g. "text/html"
  // For HTML documents: the production policy with the hash sources added.
  std::optional<std::string> content_security_policy;
};

// One trailing "/" goes, the rest is percent-decoded; then the path, the path
// with ".html", the path with "/index.html" and finally "index.html" are
// looked up in turn. Fails when none exists or a file does not decompress.
// Any thread.
Result<ServedAsset> serve_page_asset(const PageAssets& assets, const Policy& production_policy,
                                     std::string_view request_path);

inline Result<ServedAsset> serve_page_asset(const BuiltInContext& context, std::string_view request_path) {
  return serve_page_asset(context.assets, context.production_policy, request_path);
}

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Decompresses a Brotli stream; fails on a corrupt or truncated one.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace tellarine::config
