// A validated backend origin and the credentials made from the demo password.
// Created when connecting, kept by the controller, copied into each dictation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace tellarine::backend {

// A secret that must not reach a log, a stream or a message by accident: it
// has no stream operator and no conversion; `expose()` is the one way out.
template <class T>
class Sensitive {
 public:
  explicit Sensitive(T value) : value_(std::move(value)) {}
  const T& expose() const { return value_; }
  friend bool operator==(const Sensitive&, const Sensitive&) = default;

 private:
  T value_;
};

class Backend {
 public:
  // Validates the origin typed into the window and makes the authorization
  // header value from the password; fails with one of the origin messages.
  static Result<Backend> create(std::string_view origin, std::string_view password);

  // The serialised origin, without a trailing "/": "https://host[:port]".
  const std::string& origin() const { return origin_; }
  // The URL serialisation of the origin, which always ends in the path "/".
  const std::string& href() const { return href_; }
  // wss (true) or ws (false).
  bool secure() const { return secure_; }
  // The ASCII host for name resolution and SNI; IPv6 without brackets.
  const std::string& host() const { return host_; }
  // The effective port.
  std::uint16_t port() const { return port_; }
  // "Basic ..." for a non-empty password, absent otherwise.
  const std::optional<Sensitive<std::string>>& authorization() const { return authorization_; }

  friend bool operator==(const Backend&, const Backend&) = default;

 private:
  Backend() = default;

  std::string origin_;
  std::string href_;
  bool secure_ = true;
  std::string host_;
  std::uint16_t port_ = 443;
  std::optional<Sensitive<std::string>> authorization_;
};

}  // namespace tellarine::backend
