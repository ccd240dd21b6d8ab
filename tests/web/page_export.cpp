// Writes the page exactly as the program serves it, for the page tests to
// serve to a browser: every file of the packed table through the same look-up,
// decompression and policy as the application scheme, as OUT_DIR/files/<n>
// with OUT_DIR/manifest.json naming each file's path, media type and policy.
//   page_export OUT_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "config/serve_page.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_export OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out / "files", error);
  if (error) {
    std::cerr << "page_export: cannot create " << (out / "files").string() << ": " << error.message() << '\n';
    return 1;
  }
  const auto context = tellarine::config::build_context(tellarine::config::PAGE_ASSETS);
  auto manifest = nlohmann::json::array();
  for (const auto& file : context.assets.files) {
    auto served = tellarine::config::serve_page_asset(context, file.path);
    if (!served.ok()) {
      std::cerr << "page_export: " << served.message() << '\n';
      return 1;
    }
    const auto body = out / "files" / std::to_string(manifest.size());
    std::ofstream written(body, std::ios::binary);
    written << served->body;
    if (!written) {
      std::cerr << "page_export: cannot write " << body.string() << '\n';
      return 1;
    }
    manifest.push_back({{"path", served->path},
                        {"mediaType", served->media_type},
                        {"contentSecurityPolicy", served->content_security_policy.value_or("")},
                        {"body", body.string()}});
  }
  std::ofstream listing(out / "manifest.json");
  listing << manifest.dump(2) << '\n';
  if (!listing) {
    std::cerr << "page_export: cannot write the manifest\n";
    return 1;
  }
  return 0;
}
