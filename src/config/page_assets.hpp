// The page's asset table: its files, Brotli-compressed, and the script hash
// sources its HTML documents are served with. The packed page is generated at
// build time from web/ and lives in constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tellarine::config {

struct PageFile {
  std::string_view path;                // "/index.html", "/assets/index-<hash>.js"
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Refers to constant data in place; copying it copies no file. Any thread.
struct PageAssets {
  std::span<const PageFile> files;
  // Hash sources ('sha256-<base64>') for every HTML document.
  std::span<const std::string_view> all_documents;
  // Hash sources of single documents, by path.
  std::span<const DocumentHashes> documents;
};

// The page packed from web/ when the program was built.
extern const PageAssets PAGE_ASSETS;

}  // namespace tellarine::config
