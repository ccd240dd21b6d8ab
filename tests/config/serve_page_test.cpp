// Serving the packed page under the application scheme: look-ups and
// fall-backs, decompression, media types and the served policy.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "config/context.hpp"
#include "config/serve_page.hpp"

namespace tellarine::config {
namespace {

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(TELLARINE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

std::vector<std::uint8_t> compress(std::string_view data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string packed_path(std::string_view extension) {
  for (const auto& file : PAGE_ASSETS.files) {
    if (file.path.starts_with("/assets/index-") && file.path.ends_with(extension)) return std::string(file.path);
  }
  ADD_FAILURE() << "no packed " << extension;
  return {};
}

// A request and where it should land.
struct ServeCase {
  std::string name;
  std::string request;
  std::string path;
  std::string media_type;
};

void expect_served(const Result<ServedAsset>& served, const ServeCase& c) {
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_EQ(served->path, c.path);
  EXPECT_EQ(served->media_type, c.media_type);
}

const std::string PRODUCTION = "default-src 'self'; connect-src tellarine: tellarine://localhost";

TEST(PageAssets, HoldsTheDocumentAndItsTwoHashNamedFiles) {
  ASSERT_EQ(PAGE_ASSETS.files.size(), 3u);
  EXPECT_EQ(PAGE_ASSETS.files[0].path, "/index.html");
  const auto script = packed_path(".js"), style = packed_path(".css");
  // "/assets/index-" then eight characters a bundler would choose.
  EXPECT_EQ(script.size(), std::string("/assets/index-").size() + 8 + 3);
  EXPECT_EQ(style.size(), std::string("/assets/index-").size() + 8 + 4);

  ASSERT_EQ(PAGE_ASSETS.all_documents.size(), 1u);
  EXPECT_EQ(PAGE_ASSETS.all_documents[0].size(), 53u);
  ASSERT_EQ(PAGE_ASSETS.documents.size(), 1u);
  EXPECT_EQ(PAGE_ASSETS.documents[0].path, "/index.html");
  EXPECT_TRUE(PAGE_ASSETS.documents[0].hashes.empty());
}

TEST(ServePageAsset, AnswersRequestsFromThePackedPage) {
  const auto context = build_context(PAGE_ASSETS);
  const auto script = packed_path(".js"), style = packed_path(".css");
  const auto script_encoded = "/%61ssets/" + script.substr(std::string("/assets/").size());
  const ServeCase cases[] = {
      {"root", "/", "/index.html", "text/html"},
      {"empty path", "", "/index.html", "text/html"},
      {"the document", "/index.html", "/index.html", "text/html"},
      {"document without its extension", "/index", "/index.html", "text/html"},
      {"unknown path", "/settings/backend", "/index.html", "text/html"},
      {"directory-like path", "/assets/", "/index.html", "text/html"},
      {"script", script, script, "text/javascript"},
      {"style sheet", style, style, "text/css"},
      {"one trailing slash removed", style + "/", style, "text/css"},
      {"percent-encoded path", script_encoded, script, "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_page_asset(context, c.request);
    ASSERT_NO_FATAL_FAILURE(expect_served(served, c));
    EXPECT_EQ(served->content_security_policy.has_value(), c.media_type == "text/html");
  }
}

TEST(ServePageAsset, DecompressesFilesByteForByte) {
  const auto context = build_context(PAGE_ASSETS);
  const auto style = serve_page_asset(context, packed_path(".css"));
  ASSERT_TRUE(style.ok());
  EXPECT_EQ(style->body, source_file("web/src/style.css"));
  const auto script = serve_page_asset(context, packed_path(".js"));
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->body, source_file("web/src/main.js"));

  // The document is the source with its references renamed, nothing else.
  auto expected = source_file("web/index.html");
  for (auto [from, to] : {std::pair{std::string("\"/src/main.js\""), "\"" + packed_path(".js") + "\""},
                          {std::string("\"/src/style.css\""), "\"" + packed_path(".css") + "\""}}) {
    const auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, from.size(), to);
  }
  const auto document = serve_page_asset(context, "/");
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->body, expected);
}

TEST(ServePageAsset, DocumentPolicyCarriesTheHashOfTheServedScript) {
  const auto context = build_context(PAGE_ASSETS);
  const auto script = serve_page_asset(context, packed_path(".js"));
  ASSERT_TRUE(script.ok());
  const auto document = serve_page_asset(context, "/index.html");
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->content_security_policy,
            PRODUCTION + "; script-src 'self' " + sha256_source(script->body));
  // The configured policy itself stays as it was.
  EXPECT_EQ(context.production_policy.text(), PRODUCTION);
}

// A table of our own, to show each fall-back and the per-document hashes.
class ServeFixture : public ::testing::Test {
 protected:
  void add(std::string path, std::string_view content) {
    paths_.push_back(std::move(path));
    bodies_.push_back(compress(content));
  }
  PageAssets assets() {
    files_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) files_.push_back(PageFile{paths_[i], bodies_[i]});
    return PageAssets{files_, all_, documents_};
  }

  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> bodies_;
  std::vector<PageFile> files_;
  std::vector<std::string_view> all_{"'sha256-all'"};
  std::vector<std::string_view> about_hashes_{"'sha256-about'"};
  std::vector<DocumentHashes> documents_{{"/about.html", about_hashes_}, {"/index.html", {}}};
  Policy policy_{{{"default-src", {"'self'"}}, {"connect-src", {"tellarine:"}}}};
};

TEST_F(ServeFixture, FallsBackInOrder) {
  add("/index.html", "<!doctype html><p>home");
  add("/about.html", "<!doctype html><p>about");
  add("/about", "plain about");
  add("/docs/index.html", "<!doctype html><p>docs");
  add("/a b.txt", "spaced");
  add("/page", "<!DOCTYPE html><p>no extension");
  add("/blob", "\x01\x02");
  const auto table = assets();
  const ServeCase cases[] = {
      {"exact name wins over .html", "/about", "/about", "application/octet-stream"},
      {".html added", "/about.html/", "/about.html", "text/html"},
      {"directory page", "/docs", "/docs/index.html", "text/html"},
      {"directory page with its slash", "/docs/", "/docs/index.html", "text/html"},
      {"only one trailing slash goes", "/docs//", "/index.html", "text/html"},
      {"percent-decoded space", "/a%20b.txt", "/a b.txt", "text/plain"},
      {"broken percent escape stays", "/a%2", "/index.html", "text/html"},
      {"html by content", "/page", "/page", "text/html"},
      {"anything else", "/missing", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expect_served(serve_page_asset(table, policy_, c.request), c));
  }
}

TEST_F(ServeFixture, AddsTheDocumentsOwnHashesAfterThoseForAll) {
  add("/index.html", "<!doctype html>");
  add("/about.html", "<!doctype html>");
  const auto table = assets();
  const auto about = serve_page_asset(table, policy_, "/about");
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(about->content_security_policy,
            "default-src 'self'; connect-src tellarine:; script-src 'self' 'sha256-all' 'sha256-about'");
  const auto index = serve_page_asset(table, policy_, "/");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->content_security_policy, "default-src 'self'; connect-src tellarine:; script-src 'self' 'sha256-all'");
}

TEST_F(ServeFixture, FailsWithoutAnyDocumentOrOnADamagedFile) {
  add("/app.js", "1");
  auto table = assets();
  EXPECT_FALSE(serve_page_asset(table, policy_, "/missing").ok());
  EXPECT_TRUE(serve_page_asset(table, policy_, "/app.js").ok());

  bodies_[0].resize(bodies_[0].size() / 2);  // truncated stream
  bodies_[0].push_back(0xff);
  table = assets();
  const auto damaged = serve_page_asset(table, policy_, "/app.js");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.message(), "A file of the page is damaged and cannot be decompressed.");
}

TEST(WithScriptHashes, KeepsOrAddsSelfAndLeavesOtherDirectives) {
  struct Case {
    const char* name;
    Policy policy;
    std::vector<std::string_view> hashes;
    std::string expected;
  };
  const Case cases[] = {
      {"no script-src", {{{"default-src", {"'self'"}}}}, {"'h'"}, "default-src 'self'; script-src 'self' 'h'"},
      {"script-src without self", {{{"script-src", {"'unsafe-inline'"}}, {"img-src", {"data:"}}}}, {"'h'"},
       "script-src 'unsafe-inline' 'self' 'h'; img-src data:"},
      {"script-src with self", {{{"script-src", {"'self'"}}}}, {"'h'", "'h'"}, "script-src 'self' 'h'"},
      {"no hashes", {{{"default-src", {"'self'"}}}}, {}, "default-src 'self'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_script_hashes(c.policy, c.hashes).text(), c.expected);
  }
}

}  // namespace
}  // namespace tellarine::config
