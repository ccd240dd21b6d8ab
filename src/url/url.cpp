// Serialisation, getters and origin of a URL record, as the URL Standard gives them.
#include "url/url.hpp"

#include "url/host.hpp"

namespace tellarine::url {

bool Url::is_special() const {
  return scheme_ == "ftp" || scheme_ == "file" || scheme_ == "http" || scheme_ == "https" ||
         scheme_ == "ws" || scheme_ == "wss";
}

std::optional<std::uint16_t> Url::default_port() const {
  if (scheme_ == "ftp") return 21;
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host_->text;
    if (port_) {
      // Not ":" + std::to_string(...), which GCC 12 at -O3 misreads as an
      // overlapping copy.
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // Without "/." a path starting with an empty segment would read back as a host.
  const auto* segments = std::get_if<std::vector<std::string>>(&path_);
  if (!host_ && segments && segments->size() > 1 && segments->front().empty()) out += "/.";
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return host_->text;
  return host_->text + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_ ? host_->text : ""; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(path_)) out += "/" + segment;
  return out;
}

std::string Url::search() const { return (query_ && !query_->empty()) ? "?" + *query_ : ""; }

std::string Url::hash() const { return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : ""; }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    return scheme_ + "://" + host();
  }
  return "null";
}

}  // namespace tellarine::url
