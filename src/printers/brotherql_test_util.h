// Test helpers for label printing: a stand-in brother_ql on PATH that
// records its runs and the image it was given, a private temporary
// directory, and a recording fake of the system's image printing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "printers/brotherql.h"
#include "support/temp_dir.h"

namespace printers::testutil {

// While alive: PATH starts with a private bin directory and TMPDIR is a
// private, empty directory. Both are restored afterwards.
class LabelEnv {
 public:
  LabelEnv() {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(TmpDir());
    Save("PATH");
    Save("TMPDIR");
    setenv("PATH", (bin().string() + ":" + saved_[0].second).c_str(), 1);
    setenv("TMPDIR", TmpDir().c_str(), 1);
  }
  ~LabelEnv() {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }
  LabelEnv(const LabelEnv&) = delete;
  LabelEnv& operator=(const LabelEnv&) = delete;

  std::filesystem::path TmpDir() const { return dir_.path() / "tmp"; }
  // Where InstallTool puts the stand-in.
  std::filesystem::path Tool() const { return bin() / "brother_ql"; }

  // A brother_ql that appends its arguments as "[a][b]..." lines to the
  // calls file, keeps a copy of the file it is asked to print, and answers
  // discover and print with the given output and exit status.
  void InstallTool(const std::string& discover_out, int discover_rc, const std::string& print_out,
                   int print_rc) {
    const std::filesystem::path d = dir_.path();
    testsupport::WriteAll(d / "discover.out", discover_out);
    testsupport::WriteAll(d / "print.out", print_out);
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "d='" << d.string() << "'\n"
      << "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/calls\"\n"
      << "echo >> \"$d/calls\"\n"
      << "if [ \"$3\" = discover ]; then cat \"$d/discover.out\"; exit " << discover_rc << "; fi\n"
      << "for last in \"$@\"; do :; done\n"
      << "cp \"$last\" \"$d/received.png\"\n"
      << "cat \"$d/print.out\"\n"
      << "exit " << print_rc << "\n";
    testsupport::WriteAll(bin() / "brother_ql", s.str());
    chmod((bin() / "brother_ql").c_str(), 0755);
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(testsupport::ReadAll(dir_.path() / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The image the stand-in was asked to print.
  std::string Received() const { return testsupport::ReadAll(dir_.path() / "received.png"); }
  // Names of label images in the temporary directory.
  std::vector<std::string> TmpFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(TmpDir()))
      if (e.path().filename().string().starts_with("brotherql")) out.push_back(e.path().string());
    return out;
  }

 private:
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  void Save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? v : "");
  }
  testsupport::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The real brother_ql runs, with the image-printing fallback recorded
// instead of printed: each call keeps the file's name and its content at
// the time of the call, and answers `answer`.
class RecordingSystem : public LabelSystem {
 public:
  struct Call {
    std::string filename, printer, content;
  };
  explicit RecordingSystem(ToolRun answer) : answer_(std::move(answer)) {}
  ToolRun PrintImage(const std::string& filename, const std::string& printer) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls.push_back({filename, printer, testsupport::ReadAll(filename)});
    return answer_;
  }
  std::vector<Call> calls;

 private:
  std::mutex mu_;
  ToolRun answer_;
};

}  // namespace printers::testutil
