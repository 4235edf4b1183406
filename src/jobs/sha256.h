// SHA-256 (FIPS 180-4) of a job's bytes, as lower-case hex: what a job's
// record names its payload by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace jobs {

// Hashes bytes fed in pieces; Hex ends it (the object is spent after).
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The 64 lower-case hex digits of the digest.
  std::string Hex();

 private:
  void Block(const unsigned char* p);
  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

// The digest of bytes in one call.
std::string Sha256Hex(std::string_view bytes);

}  // namespace jobs
