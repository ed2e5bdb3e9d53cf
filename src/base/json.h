// Lenient JSON records: member names match without regard to letter case,
// unknown members are ignored, null leaves a field as it is, and a member of
// the wrong type (or an integer out of range) makes the document unreadable.
// When a name occurs twice the later member wins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvent::json {

struct Member;

// One parsed JSON value. Objects keep their members in document order.
struct Value {
  enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string str;  // the text of a string; the literal of a float
  std::vector<Value> items;
  std::vector<Member> members;
};

struct Member {
  std::string name;
  Value value;
};

// What may follow the first value.
enum class Trailing { Reject, Ignore };

// Parses bytes as one JSON value. Bytes that are not UTF-8 inside strings read
// as U+FFFD. The error text is the parser's message.
Result<Value> Parse(std::string_view bytes, Trailing trailing);

// The fields of one record: each binds a member name to a setter that
// reports a type mismatch as an error text. Setters also see null members:
// plain fields keep their value, lists and tables become empty.
class Fields {
 public:
  using Setter = std::function<Result<void>(const Value&)>;

  Fields& text(std::string_view name, std::string& out);
  Fields& boolean(std::string_view name, bool& out);
  Fields& int64(std::string_view name, std::int64_t& out);
  Fields& texts(std::string_view name, std::vector<std::string>& out);
  Fields& custom(std::string_view name, Setter set);

  // Fills the fields from an object (or leaves them for null). Every member is
  // visited, as far as it goes; the first mismatch is returned.
  Result<void> decode(const Value& v) const;

 private:
  std::vector<std::pair<std::string, Setter>> fields_;
};

// Parse, then decode into fields. Any failure is reported with the parser's or
// the decoder's message as the error text (no kind).
Result<void> DecodeRecord(std::string_view bytes, Trailing trailing, const Fields& fields);

// The JSON string form used by the status file: UTF-8 with the standard
// escapes, <, > and & as \u003c \u003e \u0026, U+2028 and U+2029 escaped, and
// every byte that is not UTF-8 as \ufffd.
std::string QuoteString(std::string_view s);

}  // namespace zorvent::json
