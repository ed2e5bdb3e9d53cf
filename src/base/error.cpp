/*
 * Builds Error values and turns system codes into text. The factories start from an empty Error,
 * while Prefixed, With and Caused copy an existing one and change a single part, leaving the
 * original untouched.
 */
#include "base/error.h"

#include <cerrno>

namespace zorvent {
namespace {

// System messages in the lower-case form the rest of our texts use.
std::string reason(const std::error_code& ec) {
  std::string m = ec.message();
  // "Permission denied" becomes "permission denied", but a message that opens with two capitals,
  // such as an acronym, stays as it is.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z'))) {
    m[0] = char(m[0] - 'A' + 'a');
  }
  return m;
}

}  // namespace

std::string_view KindText(Kind k) {
  switch (k) {
    case Kind::Verify:
      return "verify";
    case Kind::Network:
      return "network";
    case Kind::Permission:
      return "permission";
    case Kind::Write:
      return "write";
    case Kind::Locked:
      return "locked";
    case Kind::NoBackup:
      return "no-backup";
    case Kind::Unrestored:
      return "unrestored";
  }
  return "";
}

Error Error::Of(Kind k) {
  Error e;
  e.text_ = std::string(KindText(k));
  e.kinds_ = bit(k);
  return e;
}

Error Error::Wrap(Kind k, std::string_view detail) {
  Error e;
  e.text_ = std::string(KindText(k)) + ": " + std::string(detail);
  e.kinds_ = bit(k);
  return e;
}

Error Error::Wrap(Kind k, const Error& inner) {
  Error e = Wrap(k, inner.text_);
  // Keeping the cause lets isNotExist and isPermission still answer after wrapping. The inner
  // kinds are dropped: a Network error wrapped as Write is only Write.
  e.cause_ = inner.cause_;
  return e;
}

Error Error::Text(std::string text) {
  Error e;
  e.text_ = std::move(text);
  return e;
}

Error Error::Os(std::string_view op, std::string_view path, std::error_code cause) {
  Error e;
  e.text_ = std::string(op) + " " + std::string(path) + ": " + reason(cause);
  e.cause_ = cause;
  return e;
}

Error Error::Os(std::string_view op, std::error_code cause) {
  Error e;
  e.text_ = std::string(op) + ": " + reason(cause);
  e.cause_ = cause;
  return e;
}

Error Error::Prefixed(std::string_view prefix) const {
  Error e = *this;
  e.text_ = std::string(prefix) + text_;
  return e;
}

Error Error::With(Kind k) const {
  Error e = *this;
  // Kinds are bits, so they add up: Write (8) with Unrestored (64) gives 72, and is() holds for
  // both. The text does not change.
  e.kinds_ |= bit(k);
  return e;
}

Error Error::Caused(std::error_code c) const {
  Error e = *this;
  e.cause_ = c;
  return e;
}

bool Error::isNotExist() const {
  return cause_ == std::errc::no_such_file_or_directory;
}

bool Error::isPermission() const {
  return cause_ == std::errc::permission_denied || cause_ == std::errc::operation_not_permitted;
}

std::error_code LastErrno() {
  // Call this right after the failure, since later calls may overwrite errno.
  return {errno, std::generic_category()};
}

}  // namespace zorvent
