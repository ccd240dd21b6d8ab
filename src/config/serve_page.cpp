// Look-up, decompression, media type and policy of the page's assets.
#include "config/serve_page.hpp"

#include <array>
#include <brotli/decode.h>

namespace tellarine::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const PageFile* find_file(const PageAssets& assets, std::string_view key) {
  for (const auto& file : assets.files) {
    // Table paths carry a leading "/", request keys do not.
    if (file.path.size() == key.size() + 1 && file.path.front() == '/' && file.path.substr(1) == key) return &file;
  }
  return nullptr;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool looks_like_html(std::string_view body) {
  const auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  body = body.substr(start, 15);
  std::string lower;
  for (char c : body) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.starts_with("<!doctype html") || lower.starts_with("<html");
}

std::string media_type(std::string_view path, std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> by_extension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : by_extension) {
    if (ends_with_ci(path, extension)) return std::string(type);
  }
  // No telling extension: let the content decide.
  if (looks_like_html(body)) return "text/html";
  return "application/octet-stream";
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return Failure{"The page's decoder could not be created."};
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 16384> buffer{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT with all input consumed is a truncated stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return Failure{"A file of the page is damaged and cannot be decompressed."};
  }
  return out;
}

Result<ServedAsset> serve_page_asset(const PageAssets& assets, const Policy& production_policy,
                                     std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const PageFile* file = nullptr;
  for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if ((file = find_file(assets, candidate)) != nullptr) break;
  }
  if (file == nullptr) return Failure{"The page has no file at " + std::string(request_path) + "."};

  auto body = brotli_decompress(file->brotli);
  if (!body.ok()) return body.failure();

  ServedAsset served;
  served.path = std::string(file->path);
  served.media_type = media_type(file->path, *body);
  served.body = std::move(*body);
  if (served.media_type == "text/html") {
    std::vector<std::string_view> hashes(assets.all_documents.begin(), assets.all_documents.end());
    for (const auto& document : assets.documents) {
      if (document.path == file->path) hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
    }
    served.content_security_policy = with_script_hashes(production_policy, hashes).text();
  }
  return served;
}

}  // namespace tellarine::config
