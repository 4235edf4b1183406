/*
 * Checks the job record's JSON form, the parsers for times and keys, and the answer given for an
 * ended job, without opening a journal. The exact-text, round-trip and answer tests build on the
 * filled record from Full and change single fields, so a value altered there shifts what several
 * tests expect. The refusal, time and key tests loop over tables and stream the row's input, so a
 * failure names the row that broke.
 */
#include "jobs/job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace std::chrono_literals;
using jobs::Job;
using jobs::Road;
using jobs::State;
using jobs::Time;

Time At(std::int64_t ms) { return Time(std::chrono::milliseconds(ms)); }

// nothing_sent, retry_of and options stay at their defaults here, and the exact text in
// WritesEveryKeyInOrder holds no keys for them; RoundTrips covers the first two with its retry
// job.
Job Full() {
  Job j;
  j.id = 42;
  j.state = State::kFailed;
  j.accepted = At(1797426187250);  // 2026-12-16T13:03:07.250Z
  // 751 ms after accepted, which crosses into the next second: 13:03:08.001. The small fraction
  // also checks that milliseconds are padded with zeros.
  j.finished = At(1797426188001);
  j.command = "print";
  j.printer = "kitchen";
  j.resolved_printer = "Epson TM-T20";
  j.road = Road::kSmb;
  // The string itself is \\server\receipts; JSON escapes each backslash again, so the expected raw
  // text shows four and then two.
  j.destination = "\\\\server\\receipts";
  j.size = 2048;
  j.sha256 = std::string(64, 'a');
  j.job_key = "order-17";
  j.spooler_job_id = 311;
  j.reason = "connection refused";
  j.output = "partial";
  j.reprint_of = 40;
  return j;
}

TEST(JobJson, WritesEveryKeyInOrder) {
  // Compares the encoded text rather than parsed values, so a change in key order fails too.
  EXPECT_EQ(
      base::json::Encode(jobs::ToJson(Full())),
      R"({"id":42,"state":"failed","accepted":"2026-12-16T13:03:07.250Z",)"
      R"("finished":"2026-12-16T13:03:08.001Z","command":"print","printer":"kitchen",)"
      R"("resolved_printer":"Epson TM-T20","road":"smb","destination":"\\\\server\\receipts",)"
      R"("size":2048,"sha256":")" +
          std::string(64, 'a') +
          R"(","job_key":"order-17","spooler_job_id":311,"reason":"connection refused",)"
          R"("output":"partial","reprint_of":40})");
}

TEST(JobJson, RoundTrips) {
  // Fields not set here keep their defaults and must come back equal, whatever the JSON writes or
  // omits for them.
  Job queued;
  queued.id = 1;
  queued.accepted = At(0);
  queued.command = "escpos";
  queued.sha256 = std::string(64, '0');
  Job unknown = Full();
  unknown.state = State::kUnknown;
  // A negative spooler job id has to survive, unlike an id of 0 or a size of -1, which the refusal
  // test expects to be turned down.
  unknown.spooler_job_id = -1;
  unknown.reprint_of.reset();
  Job labels = Full();
  labels.state = State::kPrinted;
  labels.road = Road::kLabelFallback;
  labels.output = "printed via Windows spooler";
  labels.reason.clear();
  Job retry = Full();
  retry.nothing_sent = true;
  retry.retry_of = 41;
  for (const Job& j : {queued, Full(), unknown, labels, retry}) {
    auto parsed = base::json::Parse(base::json::Encode(jobs::ToJson(j)));
    // ASSERT rather than EXPECT: it leaves the test before the empty result is dereferenced below.
    ASSERT_TRUE(parsed);
    auto back = jobs::FromJson(*parsed);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, j) << base::json::Encode(jobs::ToJson(j));
  }
}

TEST(JobJson, EveryStateAndRoadHasAName) {
  // The lists are written out by hand, so a new enumerator is covered only once it is added here.
  // Two values sharing one name would fail, as the name can parse back to only one of them.
  for (State s : {State::kQueued, State::kSending, State::kSent, State::kPrinted, State::kFailed,
                  State::kUnknown}) {
    EXPECT_EQ(jobs::ParseState(jobs::StateName(s)), s);
  }
  for (Road r : {Road::kNone, Road::kSocket, Road::kDevice, Road::kPath, Road::kSmb, Road::kSpooler,
                 Road::kLabelTool, Road::kLabelFallback, Road::kA4}) {
    EXPECT_EQ(jobs::ParseRoad(jobs::RoadName(r)), r);
  }
  EXPECT_FALSE(jobs::ParseState("done"));
}

TEST(JobJson, RefusesRecordsThatAreNotJobs) {
  // Has no braces and no id, so that a row can put its own id in front or append one bad optional
  // key. Rows that break state, accepted or command spell out the whole record instead.
  const std::string base = R"("state":"sent","accepted":"2026-12-16T13:03:07Z","command":"print")";
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {"[]", "job record: not an object"},
      {"{" + base + "}", "job record: \"id\" missing"},
      {R"({"id":0,)" + base + "}", "job record: \"id\" not an integer in range"},
      {R"({"id":1.5,)" + base + "}", "job record: \"id\" not an integer in range"},
      {R"({"id":"1",)" + base + "}", "job record: \"id\" not an integer in range"},
      {R"({"id":1,"state":"done","accepted":"2026-12-16T13:03:07Z","command":"print"})",
       "job record: \"state\" not a known value"},
      {R"({"id":1,"state":"sent","accepted":"yesterday","command":"print"})",
       "job record: \"accepted\" not an RFC 3339 time"},
      {R"({"id":1,"state":"sent","accepted":"2026-12-16T13:03:07Z"})",
       "job record: \"command\" missing"},
      {R"({"id":1,)" + base + R"(,"size":-1})", "job record: \"size\" not an integer in range"},
      {R"({"id":1,)" + base + R"(,"road":"pigeon"})", "job record: \"road\" not a known value"},
      {R"({"id":1,)" + base + R"(,"reason":7})", "job record: \"reason\" not a string"},
  };
  for (const auto& c : cases) {
    auto v = base::json::Parse(c.json);
    // The row has to be valid JSON, so that the refusal checked below comes from FromJson and not
    // from the JSON parser.
    ASSERT_TRUE(v) << c.json;
    auto j = jobs::FromJson(*v);
    ASSERT_FALSE(j) << c.json;
    EXPECT_EQ(j.error().text(), c.error) << c.json;
  }
}

TEST(JobTime, ParsesRfc3339) {
  const Time base = At(1797426187000);  // 2026-12-16T13:03:07Z
  // An offset is taken off to reach UTC: 14:03:07+01:00 and 08:33:07-04:30 are both 13:03:07Z.
  // Digits past the millisecond are cut, not rounded, so .2509999 gives 250 ms. A missing zone, a
  // bare dot, 30 February, hour 24 and a trailing space are refused.
  struct Case {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"2026-12-16T13:03:07Z", base},
      {"2026-12-16T13:03:07.250Z", base + 250ms},
      {"2026-12-16T13:03:07.2509999Z", base + 250ms},
      {"2026-12-16t13:03:07.5z", base + 500ms},
      {"2026-12-16 14:03:07+01:00", base},
      {"2026-12-16T08:33:07-04:30", base},
      {"2026-12-16T13:03:07", std::nullopt},
      {"2026-12-16T13:03:07.Z", std::nullopt},
      {"2026-02-30T13:03:07Z", std::nullopt},
      {"2026-12-16T24:03:07Z", std::nullopt},
      {"2026-12-16T13:03:07Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::ParseTime(c.text), c.want) << c.text;
  EXPECT_EQ(jobs::FormatTime(At(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(jobs::FormatTime(base + 7ms), "2026-12-16T13:03:07.007Z");
}

TEST(JobKey, OneTo128PrintableAsciiCharacters) {
  // key is a std::string because one row holds a NUL byte: as a C string it would end early and
  // pass as "nul".
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"a", true},       {"order 17 / till ~2", true},   {std::string(128, 'k'), true},
      {"", false},       {std::string(129, 'k'), false}, {"tab\there", false},
      {"line\n", false}, {"caf\xc3\xa9", false},         {std::string("nul\0", 4), false},
      {"\x7f", false},
  };
  for (const auto& c : cases) {
    auto s = jobs::ValidateKey(c.key);
    EXPECT_EQ(s.has_value(), c.ok) << c.key;
    if (!s) {
      EXPECT_EQ(s.error().text(),
                "job key must be 1 to 128 printable ASCII characters (codes 32 to 126)");
    }
  }
}

TEST(JobAnswer, WhatARepeatedRequestAnswers) {
  Job j = Full();
  j.state = State::kSent;
  j.output = "";
  // Sent with a reason: a wait ran out while the spooler holds the job.
  EXPECT_EQ(jobs::AnswerOf(j), (jobs::Answer{"", "connection refused"}));
  // Takes the reason out for one check and keeps it for the next, showing that the same sent job
  // without a reason answers no error.
  const std::string reason = std::exchange(j.reason, "");
  j.output = "Sent";
  EXPECT_EQ(jobs::AnswerOf(j), (jobs::Answer{"Sent", std::nullopt}));
  j.reason = reason;
  j.state = State::kFailed;
  j.output = "";
  EXPECT_EQ(jobs::AnswerOf(j), (jobs::Answer{"", "connection refused"}));
  // The record still holds its reason, yet an unknown job answers with a text composed from its id
  // and key.
  j.state = State::kUnknown;
  j.id = 7;
  j.job_key = R"(a "b" \c)";
  EXPECT_EQ(jobs::AnswerOf(j).error,
            R"(job 7 with key "a \"b\" \\c" was cut off while sending; its state is unknown: )"
            "use reprint to print it again");
  // Without a key the "with key" part drops out of the text.
  j.job_key.clear();
  EXPECT_EQ(jobs::AnswerOf(j).error,
            "job 7 was cut off while sending; its state is unknown: use reprint to print it again");
}

}  // namespace
