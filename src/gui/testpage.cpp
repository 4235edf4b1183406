#include "gui/testpage.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "base/base64.h"

namespace gui {

namespace {

constexpr const char* kTitle = "Varend Hub test print";

// Text for a PDF string: the delimiters and the backslash escaped, bytes
// outside printable ASCII left out (Helvetica's standard encoding).
std::string PdfText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string OnePagePdf(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 16 Tf 72 770 Td 22 TL";
  for (const std::string& l : lines) content += " (" + PdfText(l) + ") '";
  content += " ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

base::Result<PrintCall> TestPage(const std::string& name, const std::string& type,
                                 const std::string& stamp) {
  std::string lower = type;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  PrintCall call;
  call.params = {{"name", name}};
  if (lower == "receipt") {
    // Initialise, the lines, feed, then a partial cut.
    call.payload = base::base64::Encode("\x1b@" + std::string(kTitle) + "\n" + name + "\n" + stamp +
                                        "\n\n\n\n\x1dV\x01");
  } else if (lower == "label") {
    call.params["text"] = true;
    call.payload = std::string(kTitle) + "\n" + name;
  } else if (lower == "a4") {
    call.payload = base::base64::Encode(OnePagePdf({kTitle, name, stamp}));
  } else {
    return base::Fail("unsupported printer type: " + type);
  }
  return call;
}

}  // namespace gui
