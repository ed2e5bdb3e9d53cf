// Failures as values: an Error carries its exact text, the kinds it wraps and
// the operating-system cause, if any. Callers classify with is(), never by text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace zorvent {

// The fixed error kinds. NoBackup is recognised only by the rollback.
// Unrestored marks a failed change that could not be undone either (the next
// run finishes undoing it); it adds to the failure's other kinds.
enum class Kind : std::uint8_t { Verify, Network, Permission, Write, Locked, NoBackup, Unrestored };

// The kind's own word: "verify", "network", ..., "no-backup".
std::string_view KindText(Kind k);

class [[nodiscard]] Error {
 public:
  // The bare kind, whose text is the kind's word ("locked").
  static Error Of(Kind k);
  // "<kind word>: <detail>", carrying only that kind (the "%w: %v" shape).
  static Error Wrap(Kind k, std::string_view detail);
  // "<kind word>: <inner text>", carrying only that kind and the inner
  // error's cause: the one way to give a failure its kind.
  static Error Wrap(Kind k, const Error& inner);
  // A plain text without any kind.
  static Error Text(std::string text);
  // A failed system call on a path, in the form "op path: reason".
  static Error Os(std::string_view op, std::string_view path, std::error_code cause);
  // A failed system call without a path: "op: reason".
  static Error Os(std::string_view op, std::error_code cause);

  // "<prefix><this text>", keeping kinds and cause (the "prefix %w" shape).
  Error Prefixed(std::string_view prefix) const;
  // The same error also carrying kind k.
  Error With(Kind k) const;
  // The same error with this cause (what a caller may ask, as for a file).
  Error Caused(std::error_code c) const;

  bool is(Kind k) const { return (kinds_ & bit(k)) != 0; }
  const std::string& text() const { return text_; }
  const std::error_code& cause() const { return cause_; }
  // True when the cause says the file or folder does not exist.
  bool isNotExist() const;
  // True when the cause says access was refused.
  bool isPermission() const;

 private:
  static constexpr std::uint8_t bit(Kind k) { return std::uint8_t(1u << unsigned(k)); }
  std::string text_;
  std::uint8_t kinds_ = 0;
  std::error_code cause_;
};

// An Error built from the current errno.
std::error_code LastErrno();

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  // Nothing: lets ZV_TRY unwrap a Result<void> like any other.
  void value() const {}

 private:
  Error err_;
  bool failed_ = false;
};

inline Result<void> Ok() {
  return {};
}

}  // namespace zorvent

// Unwraps a Result: the value of the expression, or an early return of its
// error from the enclosing function. Works as a statement for Result<void>:
//   ZV_TRY(file::MkdirAll(dir));
//   std::string url = ZV_TRY(ResolveURL(ref));
// (A GNU statement expression, which GCC and clang both take.)
#define ZV_TRY(expr)                                         \
  __extension__({                                            \
    auto zv_try_result_ = (expr);                            \
    if (!zv_try_result_.ok()) return zv_try_result_.error(); \
    std::move(zv_try_result_).value();                       \
  })
