// The Windows body of the owner-only log file: the file's DACL, as the
// system reads it back, grants the current user alone and inherits
// nothing from its folder.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/files.h"
#include "support/temp_dir.h"

namespace base::files {
namespace {

std::vector<unsigned char> CurrentUser() {
  HANDLE token = nullptr;
  std::vector<unsigned char> user;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  user.resize(len);
  if (len == 0 || !GetTokenInformation(token, TokenUser, user.data(), len, &len)) user.clear();
  CloseHandle(token);
  return user;
}

// The DACL of p: each ACE's type and whether its SID is the current user,
// and whether the DACL is protected from inheritance.
void ExpectOwnerOnly(const std::filesystem::path& p) {
  const std::vector<unsigned char> user = CurrentUser();
  ASSERT_FALSE(user.empty());
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  ACL_SIZE_INFORMATION info{};
  ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  LocalFree(sd);
}

// Wine keeps no DACL of a file: it answers one made from the Unix mode.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsFiles, PrivateAppendGivesNewAndOldFilesADaclOfTheUserAlone) {
  if (UnderWine()) GTEST_SKIP() << "Wine answers no file's own DACL";
  testsupport::TempDir dir;
  const auto fresh = dir / "hub.log";
  {
    auto f = OpenPrivateForAppend(fresh);
    ASSERT_TRUE(f) << f.error().text();
    ExpectOwnerOnly(fresh);
  }
  const auto old = dir / "old.log";
  testsupport::WriteAll(old, "old line\n");
  {
    auto f = OpenPrivateForAppend(old);
    ASSERT_TRUE(f) << f.error().text();
    std::fputs("new line\n", f->get());
  }
  ExpectOwnerOnly(old);
  EXPECT_EQ(testsupport::ReadAll(old), "old line\nnew line\n");
}

}  // namespace
}  // namespace base::files
