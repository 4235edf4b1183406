#include "jobs/record_format.h"

namespace jobs {
namespace {

using base::json::Value;

constexpr std::string_view kFormat = "zanto-jobs";
constexpr std::int64_t kVersion = 1;

}  // namespace

std::string HeaderLine(std::int64_t next_id) {
  base::json::Record r{{"format", kFormat}, {"version", kVersion}, {"next_id", next_id}};
  return base::json::Encode(Value(std::move(r))) + "\n";
}

std::string RecordLine(const Job& j) { return base::json::Encode(ToJson(j)) + "\n"; }

std::optional<std::int64_t> PositiveAt(const Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.as_object().find(key);
  if (it == v.as_object().end() || !it->second.is_number()) return std::nullopt;
  const double d = it->second.is_int() ? static_cast<double>(it->second.as_int())
                                       : it->second.as_double();
  if (!(d >= 1 && d <= 9007199254740992.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

Opening ReadHeader(const Value& v, std::int64_t* next_id) {
  if (!v.is_object()) return Opening::kOther;
  const auto& o = v.as_object();
  auto format = o.find("format");
  if (format == o.end()) return Opening::kOther;
  auto version = o.find("version");
  if (!format->second.is_string() || format->second.as_string() != kFormat || version == o.end() ||
      !version->second.is_number() || version->second != Value(static_cast<double>(kVersion))) {
    return Opening::kForeign;
  }
  auto next = PositiveAt(v, "next_id");
  if (!next) return Opening::kForeign;
  *next_id = *next;
  return Opening::kHeader;
}

std::string Bounded(std::string text) {
  if (text.size() <= kMaxText) return text;
  std::size_t end = kMaxText - 3;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

base::Status CheckField(std::string_view what, std::string_view text) {
  if (text.size() <= kMaxField) return base::Ok();
  return base::Fail(std::string(what) + " is too long (" + std::to_string(text.size()) +
                    " bytes; at most " + std::to_string(kMaxField) + ")");
}

base::Status CheckOptions(const base::json::Object& options) {
  for (const auto& [key, value] : options) {
    if (auto s = CheckField("option name", key); !s) return s;
    if (!value.is_string()) continue;
    if (auto s = CheckField("option \"" + key + "\"", value.as_string()); !s) return s;
  }
  return base::Ok();
}

}  // namespace jobs
