// End-to-end: the print and scan commands of the real `hub` binary with a
// private CUPS server, loopback printers, a brother_ql stand-in and SANE's
// test scanner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/cups_server.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using base::json::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadAll;
using testsupport::TempDir;

// The hub with its private world around it, shared by the tests below.
class World : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the tests share one hub, one CUPS server and
  // the printers, and see what earlier tests configured and printed. The tree and the brother_ql
  // script come first, because the servers started afterwards are pointed at paths inside it.
  static void SetUpTestSuite() {
    root = new TempDir;
    // cupsd's backends run as another user: the tree must be open to it.
    chmod(root->path().c_str(), 0755);
    fs::create_directories(Path("home/tmp"));
    fs::create_directories(Path("sane"));
    fs::create_directories(Path("bin"));
    // SANE loads the backends named in dll.conf; with test as the sole entry, scans cannot reach
    // real hardware.
    testsupport::WriteAll(Path("sane/dll.conf"), "test\n");
    // brother_ql stand-in: records its arguments, keeps the image it was given.
    testsupport::WriteAll(Path("bin/brother_ql"),
                          "#!/bin/sh\nd='" + Path("").string() +
                              "'\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/calls\"\n"
                              "echo >> \"$d/calls\"\n"
                              "if [ \"$3\" = discover ]; then echo tcp://127.0.0.1:9; exit 0; fi\n"
                              "for last in \"$@\"; do :; done\ncp \"$last\" \"$d/received.png\"\n"
                              "echo printed\n");
    chmod(Path("bin/brother_ql").c_str(), 0755);

    cups = new testsupport::CupsServer;
    ASSERT_TRUE(cups->Start(Path("cups")));
    office = new testsupport::FakePrinter;
    bar = new testsupport::FakePrinter;
    // The queue's device is the fake printer's own address, so what CUPS sends arrives at office.
    ASSERT_TRUE(cups->AddQueue("Office_Laser", "socket://" + office->address()));

    // TMPDIR lies inside the tree so that tests can look at the files the hub leaves there.
    // HUB_TOKEN must match the token Call sends. StartHeadless gets the address of port, and the
    // wait below and later calls use the value.
    hub = testsupport::StartHeadless(HUB_BINARY,
                                     {{"HOME", Path("home").string()},
                                      {"TMPDIR", Path("home/tmp").string()},
                                      {"PATH", Path("bin").string() + ":/usr/bin:/bin"},
                                      {"HUB_TOKEN", "tok"},
                                      {"HUB_ID", "h1"},
                                      {"COMPANY_SLUG", "acme"},
                                      {"CUPS_SERVER", cups->socket()},
                                      {"SANE_CONFIG_DIR", Path("sane").string()}},
                                     Path("hub.log"), &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }
  // Takes things down in the reverse order of their creation: the hub goes while its printers and
  // CUPS still exist, and the directory they use goes last. The pointers start as null, so this
  // also works after a setup that stopped halfway.
  static void TearDownTestSuite() {
    hub.reset();
    delete bar;
    delete office;
    delete cups;
    delete root;
  }
  static fs::path Path(const std::string& rel) { return root->path() / rel; }

  // The envelope's output and error; params is JSON text of an object.
  static std::pair<Value, std::string> Call(const std::string& cmd, const std::string& params,
                                            const std::string& payload = "") {
    // Malformed params fail the test but still go out as an empty object, so the call itself stays
    // well defined.
    auto p = base::json::Parse(params);
    EXPECT_TRUE(p && p->is_object()) << params;
    auto a = testsupport::CallCommand(port, "tok", cmd,
                                      p && p->is_object() ? p->as_object() : base::json::Object{},
                                      payload);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    // Without an answer the error is empty too, which looks like success to the caller; the EXPECT
    // above has already failed the test by then.
    if (!a) return {Value(), ""};
    return {a->output, a->error};
  }
  // A failed ASSERT returns from this helper alone, so the calling test is marked failed but
  // carries on with its next line.
  static void Ok(const std::string& cmd, const std::string& params) {
    auto [out, err] = Call(cmd, params);
    ASSERT_EQ(err, "") << cmd << " " << params;
  }

  // Static, because GoogleTest makes a new World object for each test while these must outlive
  // them. SetUpTestSuite creates them and TearDownTestSuite releases them.
  static inline TempDir* root;
  static inline testsupport::CupsServer* cups;
  static inline testsupport::FakePrinter* office;
  static inline testsupport::FakePrinter* bar;
  static inline std::unique_ptr<testsupport::HubProcess> hub;
  static inline std::uint16_t port;
};

TEST_F(World, ReceiptOnTheSocketPrinterNamedByDevice) {
  // The fake printer's port is known only at run time, so it is spliced into the JSON. Till then
  // names Bar as its device, and the job for Till must come out at bar.
  Ok("add_socket_printer",
     R"({"name":"Bar","ip":"127.0.0.1","port":)" + std::to_string(bar->port()) + "}");
  Ok("set_printer_type", R"({"name":"Till","ptype":"Receipt","device":"Bar"})");
  // The explicit length is needed because the third byte is zero: built from the bare literal, the
  // string would end after two bytes.
  const std::string receipt("\x1b@\x00\xffTotal 9.90\n\x1dV\x00", 17);
  auto [out, err] = Call("print", R"({"name":"Till"})", base::base64::Encode(receipt));
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, Value("Sent"));
  EXPECT_EQ(bar->WaitJobs(1), std::vector<std::string>{receipt});
}

TEST_F(World, A4ThroughCupsByAlias) {
  Ok("set_printer_type", R"({"name":"Office_Laser","ptype":"a4"})");
  Ok("set_printer_alias", R"({"alias":"front","printer":"Office_Laser"})");
  // The bytes above 0x7f in the second line show that the document passes through the hub and CUPS
  // unchanged.
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n%%EOF\n";
  auto [out, err] = Call("print", R"({"name":"front"})", base::base64::Encode(pdf));
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, Value("Sent"));
  // The comparison is with the whole list of jobs, so it also says that office has received
  // nothing else. A test placed earlier that prints through Office_Laser would break it.
  EXPECT_EQ(office->WaitJobs(1), std::vector<std::string>{pdf});
  // The document stays in the temporary directory.
  int kept = 0;
  // The directory is shared by the suite, so this count of one also depends on no earlier test
  // having left an a4- file.
  for (const auto& e : fs::directory_iterator(Path("home/tmp")))
    if (e.path().filename().string().starts_with("a4-")) ++kept;
  EXPECT_EQ(kept, 1);

  // The payload is refused before a document is written: the recount below must still find one
  // file, not two.
  auto [bad_out, bad_err] = Call("print", R"({"name":"front"})", "%%% not base64");
  EXPECT_THAT(bad_err, StartsWith("invalid base64 payload: "));
  kept = 0;
  for (const auto& e : fs::directory_iterator(Path("home/tmp")))
    if (e.path().filename().string().starts_with("a4-")) ++kept;
  EXPECT_EQ(kept, 1);
}

// A4 options through the real binary and CUPS: the printer's own answer
// (its PPD) says what it takes, and what it does not take is refused
// before anything prints. Both queues are stopped, so nothing leaves them.
TEST_F(World, A4OptionsAreCheckedAgainstThePrinter) {
  for (const auto& [queue, ppd] :
       {std::pair{"Office", "drv:///sample.drv/generic.ppd"},
        std::pair{"Duplex", "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"}}) {
    // For lpadmin, -E after -p enables the queue and lets it accept jobs; placed before -p it
    // would ask for encryption instead. As this starts the queue, cupsdisable has to follow.
    ASSERT_TRUE(cups->Admin({"-p", queue, "-E", "-v", "socket://" + office->address(), "-m", ppd}));
    ASSERT_TRUE(cups->Tool("cupsdisable", {queue}));
    Ok("set_printer_type", std::string(R"({"name":")") + queue + R"(","ptype":"a4"})");
  }
  auto [caps, caps_err] = Call("printer_capabilities", R"({"name":"Duplex"})");
  ASSERT_EQ(caps_err, "");
  // The list of sides is compared whole and in order, while for media it is enough that A4 is
  // among them.
  EXPECT_EQ(base::json::Encode(caps.as_object().at("sides")),
            R"(["one-sided","two-sided-long-edge","two-sided-short-edge"])");
  EXPECT_THAT(base::json::Encode(caps.as_object().at("media")), HasSubstr("iso_a4_210x297mm"));

  const std::string pdf = base::base64::Encode("%PDF-1.4\n%%EOF\n");
  // The Office queue offers one-sided alone, so the same option that Duplex accepts below is
  // refused here, with the offer spelled out in the error.
  auto [refused, why] = Call("print", R"({"name":"Office","sides":"two-sided-long-edge"})", pdf);
  EXPECT_EQ(why,
            R"(sides "two-sided-long-edge" is not supported by "Office": it offers one-sided)");
  // Sent means that CUPS took the job; the stopped queue keeps it from reaching office. The size
  // may be given as A4 although the capabilities list it as iso_a4_210x297mm.
  auto [sent, err] = Call(
      "print", R"({"name":"Duplex","sides":"two-sided-long-edge","copies":2,"media":"A4"})", pdf);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sent, Value("Sent"));
}

TEST_F(World, LabelsThroughTheBrotherQLStandIn) {
  Ok("set_printer_type", R"({"name":"QL","ptype":"label","model":"Brother|QL-820NWB"})");
  // The script appends to calls, so lines from earlier runs are dropped first. Removing a file
  // that does not exist is no error.
  fs::remove(Path("calls"));
  // With text set to true the payload is the plain text itself, not base64.
  auto [out, err] = Call("print", R"({"name":"QL","text":true})", "Hello\nlabel");
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, Value("printed"));
  std::string png = ReadAll(Path("received.png"));
  // The checks below read up to byte 25: the signature takes bytes 0 to 7, the width starts at 16,
  // and bit depth and colour type are at 24 and 25.
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: width 696, 8-bit grey.
  auto be32 = [&](size_t at) {
    // PNG stores numbers with the high byte first: 696 is 00 00 02 B8, and 2 * 256 + 184 = 696.
    // Without the casts, B8 could be read as a negative char and spoil the sum.
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 696u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 0);
  // The script brackets each argument, so this text proves that the two stand next to each other
  // and that the model is passed without its Brother| part.
  EXPECT_THAT(ReadAll(Path("calls")), HasSubstr("[-m][QL-820NWB]"));

  // text "yes" is not true: the payload is an image.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + "image bytes";
  std::tie(out, err) = Call("print", R"({"name":"QL","text":"yes"})", base::base64::Encode(image));
  EXPECT_EQ(err, "");
  // Only the signature is real PNG here, so equality shows that the image reaches brother_ql byte
  // for byte, without being rendered anew.
  EXPECT_EQ(ReadAll(Path("received.png")), image);
  // Unlike the A4 document, the label's temporary file must be gone once the print is done.
  for (const auto& e : fs::directory_iterator(Path("home/tmp")))
    EXPECT_FALSE(e.path().filename().string().starts_with("brotherql")) << e.path();
}

TEST_F(World, PrintRefusals) {
  // A type print cannot use and a label model without a class are refused
  // when the printer is set up, not with its first job.
  EXPECT_EQ(Call("set_printer_type", R"({"name":"Laser","ptype":"laser"})").second,
            "unsupported printer type: laser (accepted: a4, label, receipt, in any letter case)");
  EXPECT_EQ(Call("set_printer_type", R"({"name":"QL8","ptype":"label","model":"QL-800"})").second,
            "invalid model format, expected Class|Model (model: Class|Model, for example "
            "Brother|QL-800)");
  // Laser is unknown because its setup was refused above, so a refused setup leaves no printer
  // behind.
  EXPECT_EQ(Call("print", R"({"name":"Laser"})", "QQ==").second,
            R"(unknown printer "Laser": no such printer)");
  // The missing payload is reported although no printer nobody exists, so the payload is checked
  // before the name.
  EXPECT_EQ(Call("print", R"({"name":"nobody"})", "").second,
            "missing required parameter: payload");
}

TEST_F(World, ScanWithSanesTestBackend) {
  auto [out, err] = Call("scan", "{}");
  ASSERT_EQ(err, "");
  auto png = base::base64::Decode(out.as_string());
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 26u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 0);  // grey
  // The base64 text is a single line, without the line breaks some encoders insert.
  EXPECT_EQ(out.as_string().find('\n'), std::string::npos);

  std::tie(out, err) = Call("scan", R"({"fmt":"tiff","device":"test:0"})");
  ASSERT_EQ(err, "");
  auto tiff = base::base64::Decode(out.as_string());
  ASSERT_TRUE(tiff);
  // A TIFF file starts with II when it is little-endian and MM when big-endian; either is
  // accepted.
  EXPECT_TRUE(tiff->starts_with("II*") || tiff->starts_with("MM\0*")) << tiff->substr(0, 4);

  std::tie(out, err) = Call("scan", R"({"device":"test:9"})");
  // The error is a fixed text, and the detail that names the device comes in the output instead.
  EXPECT_EQ(err, "scanning failed");
  EXPECT_THAT(out.as_string(), HasSubstr("test:9"));
}

TEST_F(World, ListCommandsHasTheWholeTable) {
  auto [out, err] = Call("list_commands", "{}");
  ASSERT_TRUE(out.is_object());
  // Adding or removing a command means changing this number.
  EXPECT_EQ(out.as_object().size(), 35u);
  EXPECT_EQ(out.as_object().at("broker_status"), base::json::Value());  // the fleet connection's
  // The encoded text is compared, so the order of the parameter names counts as well as the names.
  EXPECT_EQ(base::json::Encode(out.as_object().at("print")),
            R"(["name","payload","text","align","font","wait","job_key","format","size",)"
            R"("dither","upscale","copies","sides","pages","media","orientation","fit","color",)"
            R"("tray"])");
  EXPECT_EQ(base::json::Encode(out.as_object().at("printer_capabilities")), R"(["name"])");
  EXPECT_EQ(base::json::Encode(out.as_object().at("set_printer_profile")),
            R"(["name","width_mm","width_dots","dpi","language","cut","band_lines","feed_lines"])");
  EXPECT_EQ(base::json::Encode(out.as_object().at("scan")), R"(["device","fmt"])");
  EXPECT_EQ(base::json::Encode(out.as_object().at("escpos")),
            R"(["printer","content","wait","job_key"])");
  EXPECT_EQ(base::json::Encode(out.as_object().at("printer_status")), R"(["name"])");
}

}  // namespace
