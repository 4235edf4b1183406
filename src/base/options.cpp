/*
 * Declares typed command-line options and fills them from the arguments. Each declaration stores
 * an Option holding its default and returns a pointer to the value inside it, which parsing later
 * overwrites in place. Declarations therefore come before parsing, and callers read their pointers
 * after it. Parse reports its outcome without printing or exiting, while ParseOrExit turns that
 * outcome into output on standard error and an exit status.
 */
#include "base/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "base/log.h"

namespace base {

// One declared option. Only the value field matching kind is used: str, num or flag.
struct OptionSet::Option {
  enum class Kind { kString, kInt, kBool };

  std::string name;
  std::string help;
  Kind kind;
  std::string def_text;  // the default as shown in the usage text
  bool def_is_zero;      // defaults of "", 0 and false are not shown
  std::string str;
  std::int64_t num = 0;
  bool flag = false;

  // Stores text as the option's value. Returns the reason when text is not a
  // valid value of the option's kind.
  std::optional<std::string> Set(std::string_view text) {
    switch (kind) {
      case Kind::kString: str = std::string(text); return std::nullopt;
      case Kind::kInt: return SetInt(text);
      case Kind::kBool: return SetBool(text);
    }
    return "parse error";
  }

 private:
  // Decimal with an optional sign.
  std::optional<std::string> SetInt(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
      // from_chars takes a minus sign but no plus, so the plus is removed by hand. The digit check
      // keeps "+-5" from then being read as -5.
      if (digits.empty() || digits.front() < '0' || digits.front() > '9') return "parse error";
    }
    std::int64_t v = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, v);
    // Text must be consumed to the end, so "12x" is refused, and empty text fails as an invalid
    // argument. An overlong number is still consumed whole, which is why it gets past this check
    // to the range error.
    if (ptr != end || ec == std::errc::invalid_argument) return "parse error";
    if (ec == std::errc::result_out_of_range) return "value out of range";
    // Assigned only after all the checks, so a refused text leaves the earlier value alone.
    num = v;
    return std::nullopt;
  }

  std::optional<std::string> SetBool(std::string_view text) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
    // Only these exact spellings count; "yes" or "tRUE" is a parse error and leaves flag
    // unchanged.
    if (std::ranges::find(kTrue, text) != std::end(kTrue)) {
      flag = true;
    } else if (std::ranges::find(kFalse, text) != std::end(kFalse)) {
      flag = false;
    } else {
      return "parse error";
    }
    return std::nullopt;
  }
};

OptionSet::OptionSet(std::string program) : program_(std::move(program)) {}
// Defined here because deleting the owned options needs the complete Option type.
OptionSet::~OptionSet() = default;

OptionSet::Option* OptionSet::Find(std::string_view name) {
  for (const auto& opt : options_) {
    if (opt->name == name) return opt.get();
  }
  return nullptr;
}

std::string* OptionSet::String(std::string name, std::string def, std::string help) {
  auto opt = std::make_unique<Option>();
  opt->kind = Option::Kind::kString;
  opt->def_is_zero = def.empty();
  // Quoted before def is moved into str on the next line.
  opt->def_text = log::Quote(def);
  opt->str = std::move(def);
  opt->name = std::move(name);
  opt->help = std::move(help);
  // Moving the unique_ptr does not move the Option it owns, so this address stays valid as more
  // options are added, for as long as the set keeps the option.
  std::string* p = &opt->str;
  Add(std::move(opt));
  return p;
}

std::int64_t* OptionSet::Int(std::string name, std::int64_t def, std::string help) {
  auto opt = std::make_unique<Option>();
  opt->kind = Option::Kind::kInt;
  opt->def_is_zero = def == 0;
  opt->def_text = std::to_string(def);
  opt->num = def;
  opt->name = std::move(name);
  opt->help = std::move(help);
  std::int64_t* p = &opt->num;
  Add(std::move(opt));
  return p;
}

bool* OptionSet::Bool(std::string name, bool def, std::string help) {
  auto opt = std::make_unique<Option>();
  opt->kind = Option::Kind::kBool;
  opt->def_is_zero = !def;
  opt->def_text = def ? "true" : "false";
  opt->flag = def;
  opt->name = std::move(name);
  opt->help = std::move(help);
  bool* p = &opt->flag;
  Add(std::move(opt));
  return p;
}

void OptionSet::Add(std::unique_ptr<Option> opt) {
  // A repeated name is a programming error that would silently shadow an
  // option; stop at once, as the declarations run at start-up.
  if (Find(opt->name) != nullptr) {
    std::fprintf(stderr, "%s: option redefined: %s\n", program_.c_str(), opt->name.c_str());
    std::abort();
  }
  options_.push_back(std::move(opt));
}

// Reads options from the left and stops at the first non-option, returning the rest unparsed.
// Values are stored as they are met, so options ahead of a faulty one keep their new values even
// when the result is an error.
OptionSet::ParseResult OptionSet::Parse(const std::vector<std::string>& args) {
  auto fail = [](std::string message) {
    return ParseResult{Outcome::kError, std::move(message), {}};
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option, "-" included
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    // One or two dashes mean the same. A third dash, or an equals sign with no name before it, is
    // a syntax error.
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    // Step past the option now, so that i points at a possible separate value.
    ++i;

    std::optional<std::string_view> value;
    // Splits at the first equals sign only: "-q=a=b" gives name q and value "a=b". An empty value
    // after the sign still counts as given.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    Option* opt = Find(name);
    if (opt == nullptr) {
      // Checked only after the lookup fails, so a program can declare its own h or help option.
      if (name == "h" || name == "help") return ParseResult{Outcome::kHelp, {}, {}};
      return fail("flag provided but not defined: -" + std::string(name));
    }

    if (opt->kind == Option::Kind::kBool) {
      // Only the "=" form carries a value; "-b false" leaves "false" as the
      // first non-option.
      if (auto err = opt->Set(value.value_or("true"))) {
        return fail("invalid boolean value " + log::Quote(*value) + " for -" + opt->name + ": " +
                    *err);
      }
      continue;
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: -" + opt->name);
      // The next argument is taken whatever it looks like, so "-n -5" passes -5 to an option n.
      value = args[i++];
    }
    if (auto err = opt->Set(*value)) {
      return fail("invalid value " + log::Quote(*value) + " for flag -" + opt->name + ": " + *err);
    }
  }
  return ParseResult{Outcome::kOk, {}, std::vector<std::string>(args.begin() + i, args.end())};
}

std::string OptionSet::Usage() const {
  std::vector<const Option*> sorted;
  for (const auto& opt : options_) sorted.push_back(opt.get());
  // Sorts pointers by option name, which leaves the declaration order in options_ untouched.
  std::ranges::sort(sorted, {}, &Option::name);

  std::string out = "Usage of " + program_ + ":\n";
  for (const Option* opt : sorted) {
    std::string line = "  -" + opt->name;
    switch (opt->kind) {
      case Option::Kind::kString: line += " string"; break;
      case Option::Kind::kInt: line += " int"; break;
      // A boolean adds no type word, so "  -v" is exactly 4 characters long and meets the
      // same-line limit below; any longer name or a type word pushes the help to the next line.
      case Option::Kind::kBool: break;
    }
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : opt->help) {
      line += c;
      // Further lines of a help text get the same indent as the first.
      if (c == '\n') line += "    \t";
    }
    if (!opt->def_is_zero) line += " (default " + opt->def_text + ")";
    out += line;
    out += '\n';
  }
  return out;
}

// Returns only when parsing succeeds; help exits with status 0 and an error with 2, both after
// printing the usage text.
void OptionSet::ParseOrExit(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 because argv[0] is the program's own name.
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  const ParseResult r = Parse(args);
  switch (r.outcome) {
    case Outcome::kOk: return;
    case Outcome::kHelp: {
      const std::string text = Usage();
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::exit(0);
    }
    case Outcome::kError: {
      const std::string text = r.message + "\n" + Usage();
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::exit(2);
    }
  }
}

}  // namespace base
