// Serving the packed page on arbitrary request paths: whatever is asked, the
// answer is one of the packed files, byte for byte as packed, and a request
// for a packed file's own path gets that file.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broken.hpp"
#include "config/context.hpp"
#include "config/serve_page.hpp"

namespace {

using tellarine::config::PAGE_ASSETS;
using tellarine::config::PageFile;
using tellarine::fuzz::broken;

// The packed bytes decoded here with Brotli's one-shot decoder, apart from
// the server's own streaming code.
std::string decode(const PageFile& file) {
  std::vector<std::uint8_t> out(1 << 24);
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
    broken("a packed file does not decode", file.path);
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Decoded once, in the order of the table.
const std::string& unpacked(const PageFile& file) {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const auto& each : PAGE_ASSETS.files) out.push_back(decode(each));
    return out;
  }();
  return files[static_cast<std::size_t>(&file - PAGE_ASSETS.files.data())];
}

const PageFile* packed(std::string_view path) {
  for (const auto& file : PAGE_ASSETS.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tellarine::config::BuiltInContext context = tellarine::config::build_context(PAGE_ASSETS);
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const auto served = tellarine::config::serve_page_asset(context, request);
  // index.html answers every path that names no file, so nothing is refused.
  if (!served.ok()) broken("a request was refused", request);
  const PageFile* file = packed(served->path);
  if (file == nullptr) broken("the answer is not a packed file", request);
  if (served->body != unpacked(*file)) broken("the answer differs from the packed file", request);
  if (served->media_type.empty()) broken("the answer has no media type", request);
  // A request for a packed file's own path (leading "/" or not) gets that file.
  if (packed(request) != nullptr || (!request.starts_with('/') && packed("/" + std::string(request)) != nullptr)) {
    const std::string wanted = request.starts_with('/') ? std::string(request) : "/" + std::string(request);
    if (served->path != wanted) broken("a packed file's own path got another file", request);
  }
  return 0;
}
