// A log sink for tests that keeps every record: Install puts it in place of
// the current sink, Uninstall puts the previous one back; Records and Lines
// give what was logged meanwhile.
#pragma once

#include <mutex>
#include <vector>

#include "base/log.h"

namespace testsupport {

class LogRecorder : public base::log::Sink {
 public:
  static std::shared_ptr<LogRecorder> Install() {
    auto r = std::make_shared<LogRecorder>();
    r->previous_ = base::log::SetSink(r);
    return r;
  }
  void Uninstall() { base::log::SetSink(previous_); }

  void Handle(const base::log::Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  }
  std::vector<base::log::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // Every record as its headless line, without the time stamp.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) {
      std::string line = base::log::FormatLine(r);
      out.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<base::log::Record> records_;
  std::shared_ptr<base::log::Sink> previous_;
};

}  // namespace testsupport
