// Command-line options with the usual dash rules: an option is "-name" or
// "--name", given as "-name value" or "-name=value"; a boolean option takes an
// explicit value only in the "=" form (a bare "-name" means true). Parsing
// stops at the first argument that is not an option ("-" alone and anything
// after "--" count as non-options); the rest is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base {

class OptionSet {
 public:
  // Out of line: Option is complete only in the source file.
  explicit OptionSet(std::string program);
  ~OptionSet();

  // Declares an option. The returned pointer stays valid for the life of the
  // set and holds the default until Parse stores a value.
  std::string* String(std::string name, std::string def, std::string help);
  std::int64_t* Int(std::string name, std::int64_t def, std::string help);
  bool* Bool(std::string name, bool def, std::string help);

  enum class Outcome { kOk, kHelp, kError };
  struct ParseResult {
    Outcome outcome;
    std::string message;  // for kError: what was wrong (without usage)
    // Arguments left after the first non-option.
    std::vector<std::string> rest;
  };
  // Parses args (without the program name). Does not print or exit.
  ParseResult Parse(const std::vector<std::string>& args);

  // The usage text: "Usage of PROGRAM:" then each option (in name order)
  // with its kind, help text and default.
  std::string Usage() const;

  // Parses; on -h/-help prints usage to stderr and exits 0; on a bad option
  // prints the message and usage to stderr and exits 2.
  void ParseOrExit(int argc, char** argv);

 private:
  struct Option;
  std::string program_;
  std::vector<std::unique_ptr<Option>> options_;
  Option* Find(std::string_view name);
  void Add(std::unique_ptr<Option> opt);
};

}  // namespace base
