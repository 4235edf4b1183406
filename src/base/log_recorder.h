// A log sink for tests that keeps every record, installed for the life of
// the object.
#pragma once

#include <mutex>
#include <vector>

#include "base/log.h"

namespace base::testing {

class LogRecorder : public log::Sink {
 public:
  static std::shared_ptr<LogRecorder> Install() {
    auto r = std::make_shared<LogRecorder>();
    r->previous_ = log::SetSink(r);
    return r;
  }
  void Uninstall() { log::SetSink(previous_); }

  void Handle(const log::Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  }
  std::vector<log::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // Every record as its headless line, without the time stamp.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) {
      std::string line = log::FormatLine(r);
      out.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<log::Record> records_;
  std::shared_ptr<log::Sink> previous_;
};

}  // namespace base::testing
