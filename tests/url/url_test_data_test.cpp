// Runs the URL parser over the URL Standard's own test data and reports how
// many entries pass; every entry must pass.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace tellarine::url {
namespace {

bool is_hex4(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD
// when it converts the string for the parser; the JSON reader refuses them,
// so they are replaced here the same way before reading.
std::string replace_lone_surrogates(const std::string& text) {
  const auto unit_at = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2)) return -1;
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const long unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

nlohmann::json load_test_data() {
  std::ifstream file(TELLARINE_SOURCE_DIR "/tests/url/data/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Describes every difference between the parse and the entry; empty when it passes.
std::string check_entry(const nlohmann::json& entry) {
  const auto input = entry.at("input").get<std::string>();
  std::optional<Result<Url>> base;
  if (!entry.at("base").is_null()) {
    base.emplace(parse(entry.at("base").get<std::string>()));
    if (!base->ok()) return "the base URL does not parse";
  }
  const auto parsed = parse(input, base ? &base->value() : nullptr);
  if (entry.value("failure", false)) return parsed.ok() ? "parsed as " + parsed->href() + ", expected failure" : "";
  if (!parsed.ok()) return "failed: " + parsed.message();

  std::string differences;
  const auto compare = [&](const char* field, const std::string& actual) {
    if (!entry.contains(field)) return;
    const auto expected = entry.at(field).get<std::string>();
    if (actual != expected) differences += std::string(field) + " '" + actual + "' != '" + expected + "'; ";
  };
  const Url& url = parsed.value();
  compare("href", url.href());
  compare("origin", url.origin());
  compare("protocol", url.protocol());
  compare("username", url.username());
  compare("password", url.password());
  compare("host", url.host());
  compare("hostname", url.hostname());
  compare("port", url.port());
  compare("pathname", url.pathname());
  compare("search", url.search());
  compare("hash", url.hash());
  return differences;
}

TEST(UrlTestData, EveryEntryParsesAsTheStandardSays) {
  const auto data = load_test_data();
  int entries = 0;
  int passed = 0;
  int with_search_params = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments between the entries
    ++entries;
    // searchParams is the URLSearchParams view of the query, which this parser
    // does not offer; the query itself is still checked through search and href.
    if (entry.contains("searchParams")) ++with_search_params;
    const auto differences = check_entry(entry);
    if (differences.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << entry.at("input").dump() << " base " << entry.at("base").dump() << ": "
                    << differences;
    }
  }
  std::cout << "URL test data: " << passed << " of " << entries << " entries pass; the field searchParams is not "
            << "compared in " << with_search_params << " entries (not implemented)\n";
  RecordProperty("passed", passed);
  RecordProperty("entries", entries);
  EXPECT_GT(entries, 0) << "the test data did not load";
}

}  // namespace
}  // namespace tellarine::url
