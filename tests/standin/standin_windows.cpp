// A stand-in for the outside programs the hub runs on Windows (wmic,
// scanimage.exe, brother_ql), for tests under Wine, where those programs
// are missing or partial. Copied under the program's name; the name decides
// what it prints. Every run appends its arguments, as the C runtime parsed
// them from the command line, to the file named by STANDIN_LOG: one line
// per run, the name and each argument after a '|'. A file standin.mode
// beside the copy selects a failure mode. brother_ql keeps a copy of the
// label file when STANDIN_LABEL_COPY names where.
//
// Under any other name it prints each argument on its own line on standard
// output, "stderr text" on standard error, and exits with STANDIN_EXIT.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string NameOf(const char* argv0) {
  std::string n = argv0;
  n = n.substr(n.find_last_of("\\/") + 1);
  n = Lower(n);
  if (n.size() > 4 && n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Log(const std::string& name, const std::vector<std::string>& args) {
  std::string path = Env("STANDIN_LOG");
  if (path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::string line = name;
  for (const auto& a : args) line += "|" + a;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

bool CopyLabel(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(to.c_str(), "wb");
  bool ok = out != nullptr;
  char buf[4096];
  while (ok) {
    std::size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n == 0) break;
    ok = std::fwrite(buf, 1, n, out) == n;
  }
  std::fclose(in);
  if (out) ok = std::fclose(out) == 0 && ok;
  return ok;
}

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void Err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::string name = NameOf(argv[0]);
  const std::vector<std::string> args(argv + 1, argv + argc);
  Log(name, args);
  // The mode: the first line of standin.mode beside the program, if any.
  std::string mode;
  {
    std::string dir = argv[0];
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    if (std::FILE* f = std::fopen((dir + "standin.mode").c_str(), "rb")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f)) mode = buf;
      std::fclose(f);
      while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
    }
  }

  if (name == "wmic") {
    if (mode == "wmic-header") {
      Out("Name  \r\r\n\r\r\n");
      return 0;
    }
    // As wmic prints a table: header, padded names, blank lines, \r\r\n.
    if (!args.empty() && args[0] == "printer")
      Out("Name          \r\r\nOffice Laser  \r\r\nName\r\r\n\r\r\nReceipt 1     \r\r\n\r\r\n");
    else Out("Name\r\r\nCanon LiDE Scanner\r\r\n\r\r\n");
    return 0;
  }
  if (name == "scanimage") {
    for (const auto& a : args) {
      if (a == "--device=broken") {
        Err("scanimage: open of device broken failed: Invalid argument\n");
        return 1;
      }
    }
    // Bytes that a text-mode pipe would change: CR LF, NUL, 0x1A, 0xFF.
    Out(std::string("\x89PNG\r\n\x1a\n\0\xff\n", 11) + args.front());
    Err("scanning...\n");
    return 0;
  }
  if (name == "brother_ql") {
    if (args.size() >= 3 && args[2] == "discover") {
      Out("\r\n  usb://0x04f9:0x209b  \r\nusb://second\r\n");
      return 0;
    }
    // The label file, kept where STANDIN_LABEL_COPY says: the hub deletes
    // its own as soon as the printer program ends.
    if (std::string keep = Env("STANDIN_LABEL_COPY"); !keep.empty() && !args.empty()) {
      if (!CopyLabel(args.back(), keep)) {
        Err("cannot copy " + args.back());
        return 1;
      }
    }
    Out("Printing done.\r\n");
    return 0;
  }

  for (const auto& a : args) Out(a + "\n");
  Err("stderr text");
  return std::atoi(Env("STANDIN_EXIT").c_str());
}
