// Builds without HarfBuzz and FriBidi: text receipts are refused by name.
#include "raster/text.h"

namespace raster {
namespace {
constexpr const char* kUnavailable = "text receipts are not available in this build";
}

// Fails for every input, the default options included, so a caller that checks options first gets
// the refusal here.
base::Status CheckTextOptions(const TextOptions&) { return base::Fail(kUnavailable); }

void PreloadText() {}

base::Result<Layout> LayOut(std::string_view, int, int, const TextOptions&) {
  return base::Fail(kUnavailable);
}

// Leaves the caller's stats unwritten, as the refusal comes before any layout.
base::Result<std::string> RenderText(std::string_view, const Profile&, const TextOptions&,
                                     TextStats*) {
  return base::Fail(kUnavailable);
}

// Empty but complete before the destructor below, because unique_ptr must see the whole type to
// delete it.
struct LabelShaper::Impl {};
LabelShaper::LabelShaper(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelShaper::~LabelShaper() = default;
// With the constructor private and this failing, no LabelShaper comes into being; the members
// below only satisfy the linker.
base::Result<std::unique_ptr<LabelShaper>> LabelShaper::Open(const std::string&, int) {
  return base::Fail(kUnavailable);
}
bool LabelShaper::Plain(std::string_view) { return true; }
void LabelShaper::SetSize(int) {}
ShapedLine LabelShaper::Shape(std::string_view) { return {}; }
void LabelShaper::Metrics(const ShapedLine&, std::int64_t&, std::int64_t&) {}
void LabelShaper::Draw(const ShapedLine&, std::int64_t, int, std::uint8_t*, int, int) {}
int LabelShaper::missing() const { return 0; }

}  // namespace raster
