/*
 * Tests the log from text to sink. Tables pin down quoting, value formatting and the journal
 * check, which are pure functions; the other tests send records through the process-wide sink,
 * either to a RecordingSink or to the stderr sink with standard error captured. Because that sink,
 * like the journal prefix switch, is shared by the whole process, each test that changes it puts
 * it back. The threaded tests give every record a thread and sequence number, so a lost, doubled
 * or torn record shows up.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/latch.h"

namespace base::log {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Quote adds its quotes whether or not they are needed, so each input has both answers: "ping"
// needs none, yet Quote still wraps it.
TEST(LogQuote, Table) {
  struct Case {
    std::string in;
    bool needs_quoting;
    std::string quoted;
  };
  const Case cases[] = {
      {"", true, R"("")"},
      {"ping", false, R"("ping")"},
      {"C:\\path\\x", false, R"("C:\\path\\x")"},  // a backslash alone needs no quotes
      {"a b", true, R"("a b")"},
      {"k=v", true, R"("k=v")"},
      {"say \"hi\"", true, R"("say \"hi\"")"},
      {"\a\b\f\n\r\t\v", true, R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1f\x7f", 3), true, R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", true,
       "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},  // quoted for the spaces only
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", false, "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"\xc2\x85", true, R"("\u0085")"},  // C1 control
      {"\xc2\xa0", true, R"("\u00a0")"},  // no-break space
      {"soft\xc2\xadhyphen", true, R"("soft\u00adhyphen")"},
      {"\xe2\x80\x8b", true, R"("\u200b")"},  // zero-width space
      {"\xe2\x80\xa8", true, R"("\u2028")"},  // line separator
      {"\xe2\x80\xae", true, R"("\u202e")"},  // right-to-left override
      {"\xe2\x81\xa0", true, R"("\u2060")"},  // word joiner
      {"\xef\xbb\xbf", true, R"("\ufeff")"},  // byte order mark
      {"\xef\xbf\xb9", true, R"("\ufff9")"},
      {"\xee\x80\x80", true, R"("\ue000")"},          // private use
      {"\xef\xbf\xbe", true, R"("\ufffe")"},          // noncharacter
      {"\xef\xbf\xbd", false, "\"\xef\xbf\xbd\""},    // U+FFFD itself is printable
      {"\xf3\xa0\x80\x81", true, R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbd", true, R"("\U0010fffd")"},  // supplementary private use
      {"a\xff"
       "b",
       true, R"("a\xffb")"},
      {"\xc3", true, R"("\xc3")"},  // truncated sequence
      {"\xe4\xb8", true, R"("\xe4\xb8")"},
      {"\xc0\xaf", true, R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", true, R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", true, R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", true, R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80z", true, R"("\x80z")"},                        // stray continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + Quote(c.in));
    EXPECT_EQ(NeedsQuoting(c.in), c.needs_quoting);
    EXPECT_EQ(Quote(c.in), c.quoted);
  }
}

// Doubles switch to exponent form by decimal exponent: 123456 has exponent 5 and stays plain,
// while 1e6 has exponent 6 and becomes 1e+06. At the small end 0.0001 is the last plain power of
// ten. Integers do not follow this rule, so the int 1234567 keeps its digits where the double
// 1234567.0 gives 1.234567e+06.
TEST(LogFormatValue, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    Value in;
    std::string want;
  };
  // The sum 0.1 + 0.2 needs 17 digits to read back as the same double, so a fixed lower precision
  // would fail here. Object keys come out in byte order, "B" before "a", whatever order they were
  // given in, while a json::Record keeps its field order and prints no names.
  const Case cases[] = {
      {"integral double", 9100.0, "9100"},
      {"six digits", 123456.0, "123456"},
      {"million", 1e6, "1e+06"},
      {"million with digits", 1234567.0, "1.234567e+06"},
      {"small", 1.5e-5, "1.5e-05"},
      {"ten thousandth", 0.0001, "0.0001"},
      {"half", 0.5, "0.5"},
      {"fraction", 9100.5, "9100.5"},
      {"shortest digits", 0.1 + 0.2, "0.30000000000000004"},
      {"negative", -2.0, "-2"},
      {"negative small", -1.25e-7, "-1.25e-07"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"large", 1e21, "1e+21"},
      {"three-digit exponent", 1e100, "1e+100"},
      {"max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"denormal", 5e-324, "5e-324"},
      {"+inf", inf, "+Inf"},
      {"-inf", -inf, "-Inf"},
      {"nan", std::nan(""), "NaN"},
      {"int", Value(std::int64_t{1234567}), "1234567"},
      {"negative int", Value(-42), "-42"},
      {"nil", nullptr, "<nil>"},
      {"bools", Array{true, false}, "[true false]"},
      {"string unquoted", "a \"b\"\n", "a \"b\"\n"},
      {"empty map", Object{}, "map[]"},
      {"empty list", Array{}, "[]"},
      {"map keys in byte order", Object{{"b", 1.0}, {"B", "x y"}, {"a", nullptr}, {"c", 2.5e-5}},
       "map[B:x y a:<nil> b:1 c:2.5e-05]"},
      {"nested",
       Object{{"printer", "Office"},
              {"opts", Object{{"copies", 2.0}, {"sizes", Array{1e6, "A4", Array{}}}}}},
       "map[opts:map[copies:2 sizes:[1e+06 A4 []]] printer:Office]"},
      {"record keeps field order",
       json::Record{{"total", Value(std::int64_t{3})}, {"commands", Object{{"ping", Value(3)}}}},
       "{3 map[ping:3]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatValue(c.in), c.want);
  }
}

TEST(LogFormatAttrValue, Table) {
  struct Case {
    std::string name;
    AttrValue in;
    std::string want;
  };
  // Quoting is decided on the finished text of the value, not on its parts. A map with one entry
  // and no space stays bare; a second entry brings a separating space and with it the quotes. A
  // quote inside a map is escaped only at this step, as FormatValue leaves strings as they are.
  const Case cases[] = {
      {"plain string", std::string("ping"), "ping"},
      {"empty string", std::string(""), R"("")"},
      {"string with space", std::string("connection refused"), R"("connection refused")"},
      {"int", std::int64_t{-12}, "-12"},
      {"double", 1e6, "1e+06"},
      {"bool", true, "true"},
      {"empty map", Value(Object{}), "map[]"},
      {"map with a space", Value(Object{{"name", "Office Printer"}}),
       R"("map[name:Office Printer]")"},
      {"map with a quote", Value(Object{{"q", "\""}}), R"("map[q:\"]")"},
      {"one-entry map", Value(Object{{"password", "***"}}), "map[password:***]"},
      {"two entries are space-separated", Value(Object{{"copies", 2.0}, {"password", "***"}}),
       R"("map[copies:2 password:***]")"},
      {"null", Value(), "<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatAttrValue(c.in), c.want);
  }
}

// Keeps a copy of each record under a mutex, because the threaded test calls Handle from several
// threads at once.
class RecordingSink : public Sink {
 public:
  void Handle(const Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  }
  std::vector<Record> Take() {
    std::lock_guard lock(mu_);
    // Leaves an empty list behind, so the next Take returns only what was logged since.
    return std::exchange(records_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Record> records_;
};

// Installs a sink for one test and puts the previous one back afterwards.
class LogSinkTest : public ::testing::Test {
 protected:
  // The member initialisers have run by now, so sink_ is set; each test gets a fixture, and so a
  // sink, of its own.
  void SetUp() override { previous_ = SetSink(sink_); }
  void TearDown() override { SetSink(previous_); }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Sink> previous_;
};

TEST_F(LogSinkTest, RecordsReachTheInstalledSink) {
  // The clock is read on both sides of the calls, so the record's own time can be checked without
  // knowing it exactly.
  const auto before = std::chrono::system_clock::now();
  Info("Command received", {{"cmd", "ping"}, {"payload", ""}});
  Error("Unknown command", {{"command", "nope"}});
  const auto after = std::chrono::system_clock::now();

  const std::vector<Record> got = sink_->Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].level, Level::kInfo);
  EXPECT_EQ(got[0].message, "Command received");
  ASSERT_EQ(got[0].attrs.size(), 2u);
  EXPECT_EQ(got[0].attrs[0].key, "cmd");
  EXPECT_EQ(std::get<std::string>(got[0].attrs[0].value), "ping");
  EXPECT_EQ(got[0].attrs[1].key, "payload");
  EXPECT_GE(got[0].time, before);
  EXPECT_LE(got[0].time, after);
  EXPECT_EQ(got[1].level, Level::kError);
  EXPECT_EQ(got[1].message, "Unknown command");
}

TEST_F(LogSinkTest, SetSinkReturnsPreviousAndNullRestoresStderr) {
  auto other = std::make_shared<RecordingSink>();
  // Each SetSink call both makes a change and reveals the one before it, so the order of these
  // calls matters.
  EXPECT_EQ(SetSink(other), sink_);
  Info("to other");
  EXPECT_EQ(SetSink(nullptr), other);
  // Puts the test's sink back and hands over what nullptr had installed: a real StderrSink object,
  // not a null pointer.
  std::shared_ptr<Sink> restored = SetSink(sink_);
  EXPECT_NE(dynamic_cast<StderrSink*>(restored.get()), nullptr);

  EXPECT_TRUE(sink_->Take().empty());
  const std::vector<Record> got = other->Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "to other");
}

TEST_F(LogSinkTest, ConcurrentRecordsArriveIntact) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  {
    // The inner scope joins the threads: a jthread joins when destroyed, so all records are in
    // before Take.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i) {
          Info("Tick " + std::to_string(t), {{"thread", t}, {"seq", i}});
        }
      });
    }
  }
  const std::vector<Record> got = sink_->Take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (const Record& r : got) {
    ASSERT_EQ(r.attrs.size(), 2u);
    const auto t = std::get<std::int64_t>(r.attrs[0].value);
    const auto i = std::get<std::int64_t>(r.attrs[1].value);
    EXPECT_EQ(r.message, "Tick " + std::to_string(t));
    // A pair may be seen once only. With the total of 4000 checked above, distinct pairs mean that
    // no record was lost or doubled.
    EXPECT_TRUE(seen.emplace(t, i).second) << "duplicate " << t << "/" << i;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(LogStderrSink, ConcurrentLinesDoNotInterleave) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  // Long lines make a torn write visible.
  const std::string filler(300, 'x');
  // Selects the stderr sink; the capture below works on the file descriptor, so it also sees
  // output that bypasses stdio.
  std::shared_ptr<Sink> previous = SetSink(nullptr);
  ::testing::internal::CaptureStderr();
  {
    testsupport::Latch start(kThreads);  // all threads write at the same time
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &filler, &start] {
        start.arrive_and_wait();
        // Odd threads log in batches of three lines, as the event loop does.
        std::optional<Batch> batch;
        // For odd threads a batch opens at i = 0, 3, 6 and closes after i = 2, 5, 8. The last one
        // opens at 498 and is still open when the loop ends at 499; leaving the lambda destroys it
        // on the same thread, which writes its two lines.
        for (int i = 0; i < kPerThread; ++i) {
          if (t % 2 == 1 && i % 3 == 0) batch.emplace();
          Info("Tick", {{"thread", t}, {"seq", i}, {"filler", filler}});
          if (i % 3 == 2) batch.reset();
        }
      });
    }
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  SetSink(previous);

  std::istringstream lines(out);
  std::string line;
  std::set<std::pair<int, int>> seen;
  while (std::getline(lines, line)) {
    // The time stamp's shape is FormatLine's business; here every line must
    // be one whole record.
    ASSERT_GT(line.size(), 19u) << line;
    // The time stamp takes 19 characters: ten for the date, a space and eight for the time.
    const std::string rest = line.substr(19);
    int t = -1;
    int i = -1;
    // Reads the two numbers first, then rebuilds the whole line from them and compares, so a torn
    // or mixed filler fails even when the start of the line looks right.
    ASSERT_EQ(std::sscanf(rest.c_str(), " INFO Tick thread=%d seq=%d", &t, &i), 2) << line;
    ASSERT_EQ(rest, " INFO Tick thread=" + std::to_string(t) + " seq=" + std::to_string(i) +
                        " filler=" + filler);
    seen.emplace(t, i);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// JOURNAL_STREAM names standard error only when both numbers match and
// the value is nothing else.
TEST(LogJournalStream, Table) {
  struct Case {
    std::string value;
    bool is;
  };
  // Checked against device 8 and inode 123. Signs, spaces and trailing text are refused, even
  // where a lenient number parser would accept the digits.
  const Case cases[] = {
      {"8:123", true},   {"8:124", false},  {"9:123", false},   {"", false},
      {"8", false},      {"8:", false},     {":123", false},    {"8:123x", false},
      {" 8:123", false}, {"8:-123", false}, {"8:123:4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JournalStreamIs(c.value, 8, 123), c.is) << c.value;
}

// With the journal's priorities on, every line starts with its level's.
TEST(LogStderrSink, JournalPrioritiesLeadEachLine) {
  std::shared_ptr<Sink> previous = SetSink(nullptr);
  UseJournalPriorities(true);
  ::testing::internal::CaptureStderr();
  Log(Level::kDebug, "D");
  Info("I");
  Warn("W");
  Error("E");
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The switch is process-wide and would put prefixes on the lines of later tests, so it goes off
  // before anything is checked.
  UseJournalPriorities(false);
  SetSink(previous);
  std::vector<std::string> got;
  std::istringstream lines(out);
  // Joins the three-character prefix to the last character, the one-letter message: a line that
  // starts with <7> and ends in D gives "<7>D".
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, 3) + line.back());
  EXPECT_EQ(got, (std::vector<std::string>{"<7>D", "<6>I", "<4>W", "<3>E"}));
}

// Lines logged while a Batch lives reach stderr when the outermost Batch
// ends or Flush is called (whole and in order), or earlier once they would
// pass 4 KiB.
TEST(LogStderrSink, BatchKeepsLinesUntilItEndsFlushesOrFills) {
  std::shared_ptr<Sink> previous = SetSink(nullptr);
  auto messages = [](const std::string& out) {
    std::vector<std::string> got;
    std::istringstream lines(out);
    // Skips the 19 characters of the time stamp and the six of " INFO ", so this works only for
    // Info lines without a journal prefix.
    for (std::string line; std::getline(lines, line);) got.push_back(line.substr(25));
    return got;
  };

  ::testing::internal::CaptureStderr();
  std::string during;
  std::string flushed;
  {
    Batch outer;
    Info("One");
    {
      Batch inner;
      Info("Two");
    }
    // Reading the capture also ends it, hence the new one after each read. This read comes after
    // the inner batch has ended and must find nothing, since only the outermost batch writes on
    // ending.
    during = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    // Flush empties the batch but does not end it: "Three" is kept again and comes out when outer
    // is destroyed.
    Batch::Flush();
    flushed = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    Info("Three");
  }
  std::string after = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(during, "");
  EXPECT_EQ(messages(flushed), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(messages(after), (std::vector<std::string>{"Three"}));

  const std::string filler(300, 'x');
  std::vector<std::string> want;
  ::testing::internal::CaptureStderr();
  {
    Batch batch;
    // A line takes 344 bytes with a one-digit seq and 345 with two, line feed included. Seq 0 to
    // 10 make 3785 bytes; the next line would bring them to 4130, past 4096, so those eleven go
    // out first and the other nine wait for the end of the batch.
    for (int i = 0; i < 20; ++i) {
      Info("Tick", {{"seq", i}, {"filler", filler}});
      want.push_back("Tick seq=" + std::to_string(i) + " filler=" + filler);
    }
    // Read while the batch is still alive, so it holds just what the size limit forced out.
    during = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
  }
  const std::string rest = ::testing::internal::GetCapturedStderr();
  SetSink(previous);
  EXPECT_FALSE(during.empty());
  EXPECT_LE(during.size(), 4096u);  // one piece, whole lines
  EXPECT_TRUE(during.ends_with('\n'));
  EXPECT_FALSE(rest.empty());
  // The two captures joined must give all twenty lines in order, so the early write neither loses,
  // repeats nor reorders a line.
  EXPECT_EQ(messages(during + rest), want);
}

}  // namespace
}  // namespace base::log
