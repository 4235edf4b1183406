// A4 documents through a private CUPS server: a refusal names the printer
// and the print system's reason.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/base64.h"
#include "printers/a4.h"
#include "printers/a4_options.h"
#include "printers/recording_spooler.h"
#include "support/cups_server.h"
#include "support/temp_dir.h"

namespace printers {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class A4CupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd is not installed";
    // cupsd runs backends as an unprivileged user: its tree must be open.
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(cups.Start(dir / "cupsd"));
    ASSERT_TRUE(cups.AddQueue("Office", "socket://127.0.0.1:9"));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    cupsSetServer(nullptr);  // CUPS keeps the server of an earlier test in this thread
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  Result<std::string> Print(const std::string& printer, JobTrace* trace = nullptr) {
    return PrintA4(printer, base::base64::Encode("%PDF-1.4\n%%EOF\n"), {}, PlatformDocumentShell(),
                   spooler, dir.path(), {}, nullptr, {}, trace);
  }

  testsupport::TempDir dir;
  testsupport::CupsServer cups;
  RecordingSpooler spooler;
};

TEST_F(A4CupsTest, ARefusalNamesThePrinterAndWhy) {
  // A queue that exists and takes jobs: the baseline.
  auto sent = Print("Office");
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, "Sent");

  // A queue that does not exist took no job: the job's key may try again.
  JobTrace trace;
  auto missing = Print("Nope", &trace);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "ShellExecute failed with code 31: printer \"Nope\": no such printer queue");
  EXPECT_TRUE(trace.nothing_sent);

  // CUPS's own refusals are not told apart from one after the job began.
  ASSERT_TRUE(cups.Tool("cupsreject", {"Office"}));
  trace = {};
  auto rejecting = Print("Office", &trace);
  ASSERT_FALSE(rejecting);
  EXPECT_EQ(rejecting.error().text(),
            "ShellExecute failed with code 31: printer \"Office\": Destination \"Office\" is not "
            "accepting jobs.");
  EXPECT_FALSE(trace.nothing_sent);
}

TEST_F(A4CupsTest, AStoppedPrintSystemIsSaidToBeUnreachable) {
  cups.Stop();
  JobTrace trace;
  auto r = Print("Office", &trace);
  ASSERT_FALSE(r);
  EXPECT_TRUE(trace.nothing_sent);
  EXPECT_THAT(r.error().text(),
              StartsWith("ShellExecute failed with code 31: printer \"Office\": cannot reach the "
                         "print system: " +
                         cups.socket() + ": "));
  EXPECT_THAT(r.error().text(), Not(HasSubstr("Bad file descriptor")));
}

// The job attributes CUPS keeps for job id, as text: "name=value" for
// each of names, values joined by ",", ranges as "a-b".
std::vector<std::string> JobAttributes(std::uint32_t id, const std::vector<std::string>& names) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::vector<std::string> out;
  for (const std::string& name : names) {
    ipp_attribute_t* a = response ? ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO)
                                  : nullptr;
    std::string text = name + "=";
    for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
      if (i > 0) text += ",";
      const ipp_tag_t tag = ippGetValueTag(a);
      if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) {
        text += std::to_string(ippGetInteger(a, i));
      } else if (tag == IPP_TAG_RANGE) {
        int upper = 0;
        const int lower = ippGetRange(a, i, &upper);
        text += std::to_string(lower) + "-" + std::to_string(upper);
      } else {
        const char* v = ippGetString(a, i, nullptr);
        text += v ? v : "?";
      }
    }
    out.push_back(text);
  }
  ippDelete(response);
  return out;
}

// Two queues with CUPS's own PPDs: a PostScript printer that prints one
// side only, and a PDF printer that prints both. Their queues are stopped,
// so that each job stays with the attributes CUPS recorded for it.
class A4OptionsCupsTest : public A4CupsTest {
 protected:
  void SetUp() override {
    A4CupsTest::SetUp();
    if (IsSkipped()) return;
    for (const auto& [queue, ppd] :
         {std::pair{"Simplex", "drv:///sample.drv/generic.ppd"},
          std::pair{"Duplex", "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"}}) {
      ASSERT_TRUE(cups.Admin({"-p", queue, "-E", "-v", "socket://127.0.0.1:9", "-m", ppd}));
      ASSERT_TRUE(cups.Tool("cupsdisable", {queue}));
    }
  }
};

TEST_F(A4OptionsCupsTest, CapabilitiesAreThePrintersOwn) {
  auto simplex = QueryA4Capabilities("Simplex");
  ASSERT_TRUE(simplex) << simplex.error().text();
  EXPECT_EQ(simplex->sides, std::vector<std::string>{"one-sided"});
  EXPECT_THAT(simplex->media, ::testing::IsSupersetOf({"iso_a4_210x297mm", "iso_a5_148x210mm",
                                                       "na_letter_8.5x11in", "na_legal_8.5x14in"}));
  EXPECT_EQ(simplex->trays, (std::vector<std::string>{"auto", "top", "manual"}));
  EXPECT_EQ(simplex->color, (std::vector<std::string>{"monochrome", "color"}));
  EXPECT_THAT(simplex->orientations, ::testing::IsSupersetOf({"portrait", "landscape"}));
  EXPECT_THAT(simplex->fit, ::testing::IsSupersetOf({"fit", "none"}));
  EXPECT_TRUE(simplex->page_ranges);
  EXPECT_GE(simplex->copies_max, 999);
  EXPECT_FALSE(simplex->resolutions.empty());

  auto duplex = QueryA4Capabilities("Duplex");
  ASSERT_TRUE(duplex) << duplex.error().text();
  EXPECT_EQ(duplex->sides,
            (std::vector<std::string>{"one-sided", "two-sided-long-edge", "two-sided-short-edge"}));

  auto none = QueryA4Capabilities("Nowhere");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no such printer queue");
}

// What the print command would send reaches the job as its IPP
// attributes, for a table of cases.
TEST_F(A4OptionsCupsTest, OptionsArriveAsTheJobsAttributes) {
  const std::vector<std::string> names = {"copies",
                                          "sides",
                                          "page-ranges",
                                          "media",
                                          "orientation-requested",
                                          "print-scaling",
                                          "print-color-mode",
                                          "media-source"};
  struct Case {
    const char* name;
    A4Options options;
    std::vector<std::string> want;
  };
  // The PDF printer's PPD makes monochrome the default colour mode, which
  // CUPS records on every job that asks for none.
  const Case cases[] = {
      {"none: the job as today",
       {},
       {"copies=", "sides=", "page-ranges=", "media=", "orientation-requested=", "print-scaling=",
        "print-color-mode=monochrome", "media-source="}},
      {"all of them",
       {.copies = 3,
        .sides = "two-sided-long-edge",
        .pages = "1-3,5",
        .media = "A4",
        .orientation = "landscape",
        .fit = "fit",
        .color = "color"},
       {"copies=3", "sides=two-sided-long-edge", "page-ranges=1-3,5-5", "media=iso_a4_210x297mm",
        "orientation-requested=4", "print-scaling=fit", "print-color-mode=color", "media-source="}},
      {"short edge, Letter, portrait",
       {.sides = "two-sided-short-edge", .media = "letter", .orientation = "portrait"},
       {"copies=", "sides=two-sided-short-edge", "page-ranges=", "media=na_letter_8.5x11in",
        "orientation-requested=3", "print-scaling=", "print-color-mode=monochrome",
        "media-source="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobTrace trace;
    auto r = PrintA4("Duplex", base::base64::Encode("%PDF-1.4\n%%EOF\n"), c.options,
                     PlatformDocumentShell(), spooler, dir.path(), {}, nullptr, {}, &trace);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(trace.spooler_job_id);
    EXPECT_EQ(JobAttributes(*trace.spooler_job_id, names), c.want);
  }
  // A tray the printer names.
  JobTrace trace;
  ASSERT_TRUE(PrintA4("Simplex", base::base64::Encode("%PDF-1.4\n%%EOF\n"), {.tray = "manual"},
                      PlatformDocumentShell(), spooler, dir.path(), {}, nullptr, {}, &trace));
  EXPECT_EQ(JobAttributes(*trace.spooler_job_id, {"media-source"}),
            std::vector<std::string>{"media-source=manual"});
}

}  // namespace
}  // namespace printers
