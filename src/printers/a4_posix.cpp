#include "printers/cups_api.h"

#include "base/log.h"
#include "printers/a4.h"

namespace printers {
namespace {

// CUPS stands in for the shell: the document goes to the queue named by the
// quoted parameter; CUPS's filters turn the PDF into what the printer needs.
class CupsDocumentShell final : public DocumentShell {
 public:
  ShellAnswer PrintTo(const std::string& file, const std::string& parameters,
                      const JobOptions& options) override {
    std::string queue = parameters;
    if (queue.size() >= 2 && queue.front() == '"' && queue.back() == '"')
      queue = queue.substr(1, queue.size() - 2);
    cups_option_t* opts = nullptr;
    int count = 0;
    for (const JobOption& o : options)
      count = Cups().cupsAddOption(o.name.c_str(), o.value.c_str(), count, &opts);
    const int job =
        Cups().cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), file.c_str(), "Korvo", count, opts);
    Cups().cupsFreeOptions(count, opts);
    if (job > 0) return {42, "", static_cast<std::uint32_t>(job)};
    bool before_any_job = false;
    std::string why = CupsFailure(queue, "the print server refused the job", &before_any_job);
    base::log::Error("Document print failed", {{"printer", queue}, {"error", why}});
    // As the shell's "no application is associated" refusal.
    return {31, std::move(why), std::nullopt, before_any_job};
  }
};

}  // namespace

const bool kA4JobsFollowed = true;

DocumentShell& PlatformDocumentShell() {
  static CupsDocumentShell shell;
  return shell;
}

}  // namespace printers
