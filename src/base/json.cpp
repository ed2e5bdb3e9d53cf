#include "base/json.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.h"

namespace zorvent::json {
namespace {

// Counts containers that are open at once: the 10000th nested array is still accepted, the 10001st
// makes open fail.
constexpr std::size_t kMaxDepth = 10000;

// Builds a Value tree from the parser's events, with a nesting limit so that a
// hostile document cannot exhaust the stack when the tree is torn down.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.type = Value::Type::Bool;
    x.boolean = v;
    return put(std::move(x));
  }
  // The parser sends literals with a minus sign here and other whole numbers to number_unsigned,
  // so -5 becomes Int and 5 becomes Uint.
  bool number_integer(number_integer_t v) override {
    Value x;
    x.type = Value::Type::Int;
    x.i = v;
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    x.type = Value::Type::Uint;
    x.u = v;
    return put(std::move(x));
  }
  // Keeps the literal instead of the double, so that int64 can quote the number as it was written.
  // 1.0 also arrives here, which is why an int64 field refuses it.
  bool number_float(number_float_t, const string_t& literal) override {
    Value x;
    x.type = Value::Type::Float;
    x.str = literal;
    return put(std::move(x));
  }
  bool string(string_t& v) override {
    Value x;
    x.type = Value::Type::String;
    x.str = std::move(v);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    Value x;
    x.type = Value::Type::Object;
    return open(std::move(x));
  }
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Value x;
    x.type = Value::Type::Array;
    return open(std::move(x));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  // A root alone is not enough: the stack must be empty too, so a document cut off inside a
  // container does not count as finished.
  bool done() const { return haveRoot_ && stack_.empty(); }
  Value take() { return std::move(root_); }
  const std::string& message() const { return message_; }

 private:
  bool fail(std::string m) {
    if (message_.empty()) message_ = std::move(m);
    return false;
  }
  // Places a finished value into the open container, or as the root.
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      haveRoot_ = true;
      return true;
    }
    Value& top = stack_.back();
    if (top.type == Value::Type::Object) {
      top.members.push_back(Member{std::move(pendingKey_), std::move(v)});
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      return fail(fmt::format("JSON nested deeper than {} levels", kMaxDepth));
    }
    // The key under which this container goes into its parent, kept until it closes.
    keys_.push_back(std::move(pendingKey_));
    stack_.push_back(std::move(v));
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(keys_.back());
    keys_.pop_back();
    return put(std::move(v));
  }

  std::vector<Value> stack_;
  // Runs parallel to stack_, one entry for each open container, even where the parent is an array
  // or there is none, so that close can pop both together.
  std::vector<std::string> keys_;
  std::string pendingKey_;
  Value root_;
  bool haveRoot_ = false;
  std::string message_;
};

// Invalid UTF-8 becomes U+FFFD so that it reads inside strings as other
// decoders read it; outside strings it stays a syntax error either way.
std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    text::Rune r = text::DecodeRune(s);
    // The size tells a bad byte from a U+FFFD that the input spells out, which takes three bytes
    // in UTF-8 and is copied unchanged.
    if (r.value == text::kRuneError && r.size == 1) {
      text::AppendRune(out, text::kRuneError);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string_view typeName(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "boolean";
    case Value::Type::Int:
    case Value::Type::Uint:
    case Value::Type::Float:
      return "number";
    case Value::Type::String:
      return "string";
    case Value::Type::Array:
      return "array";
    case Value::Type::Object:
      return "object";
  }
  return "value";
}

// A value of the wrong type: "JSON number where a text belongs".
Error mismatch(const Value& v, std::string_view want) {
  return Error::Text(fmt::format("JSON {} where {} belongs", typeName(v), want));
}

}  // namespace

Result<Value> Parse(std::string_view bytes, Trailing trailing) {
  std::string clean = sanitize(bytes);
  Builder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(clean, &b, nlohmann::json::input_format_t::json,
                                   trailing == Trailing::Reject);
  } catch (const std::exception& ex) {
    return Error::Text(ex.what());
  }
  if (!ok || !b.done()) {
    return Error::Text(b.message().empty() ? "the JSON text ends too soon" : b.message());
  }
  return b.take();
}

Fields& Fields::text(std::string_view name, std::string& out) {
  return custom(name, [&out](const Value& v) -> Result<void> {
    if (v.type == Value::Type::Null) return Ok();
    if (v.type != Value::Type::String) return mismatch(v, "a text");
    out = v.str;
    return Ok();
  });
}

Fields& Fields::boolean(std::string_view name, bool& out) {
  return custom(name, [&out](const Value& v) -> Result<void> {
    if (v.type == Value::Type::Null) return Ok();
    if (v.type != Value::Type::Bool) return mismatch(v, "true or false");
    out = v.boolean;
    return Ok();
  });
}

Fields& Fields::int64(std::string_view name, std::int64_t& out) {
  return custom(name, [&out](const Value& v) -> Result<void> {
    if (v.type == Value::Type::Null) return Ok();
    if (v.type == Value::Type::Int) {
      out = v.i;
    } else if (v.type == Value::Type::Uint &&
               v.u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      out = std::int64_t(v.u);
    } else if (v.type == Value::Type::Uint || v.type == Value::Type::Float) {
      std::string lit = v.type == Value::Type::Uint ? std::to_string(v.u) : v.str;
      return Error::Text(
          fmt::format("JSON number {} where a whole number of 64 bits belongs", lit));
    } else {
      return mismatch(v, "a whole number");
    }
    return Ok();
  });
}

Fields& Fields::texts(std::string_view name, std::vector<std::string>& out) {
  return custom(name, [&out](const Value& v) -> Result<void> {
    if (v.type == Value::Type::Null) {
      out.clear();
      return Ok();
    }
    if (v.type != Value::Type::Array) return mismatch(v, "a list of texts");
    std::vector<std::string> list;
    for (const Value& item : v.items) {
      if (item.type == Value::Type::Null) {
        list.emplace_back();
      } else if (item.type == Value::Type::String) {
        list.push_back(item.str);
      } else {
        return mismatch(item, "a text");
      }
    }
    out = std::move(list);
    return Ok();
  });
}

Fields& Fields::custom(std::string_view name, Setter set) {
  fields_.emplace_back(std::string(name), std::move(set));
  return *this;
}

Result<void> Fields::decode(const Value& v) const {
  if (v.type == Value::Type::Null) return Ok();
  if (v.type != Value::Type::Object) return mismatch(v, "an object");
  std::optional<Error> first;
  for (const auto& [name, member] : v.members) {
    for (const auto& [field, set] : fields_) {
      if (!text::EqualFold(field, name)) continue;
      if (auto r = set(member); !r.ok() && !first) first = r.error();
      break;
    }
  }
  if (first) return *first;
  return Ok();
}

Result<void> DecodeRecord(std::string_view bytes, Trailing trailing, const Fields& fields) {
  auto v = Parse(bytes, trailing);
  if (!v.ok()) return v.error();
  return fields.decode(*v);
}

std::string QuoteString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(s.size() + 2);
  while (!s.empty()) {
    // The plain run ahead, taken as it is.
    std::size_t plain = 0;
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
      ++plain;
    }
    out.append(s.substr(0, plain));
    s.remove_prefix(plain);
    if (s.empty()) break;
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += char(c);
      }
      continue;
    }
    text::Rune r = text::DecodeRune(s);
    if (r.value == text::kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

}  // namespace zorvent::json
