// A private cupsd and smbd (support/cups_server.h, support/smb_server.h) for
// a whole test program, as a googletest environment: both under one private
// directory that the share's user can reach, started before the first test
// and stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/cups_server.h"
#include "support/smb_server.h"
#include "support/temp_dir.h"

namespace testsupport {

class PrintServers : public ::testing::Environment {
 public:
  static inline std::unique_ptr<TempDir> root;
  static inline std::unique_ptr<CupsServer> cups;
  // Started only as root; smb->unavailable() says why not otherwise.
  static inline std::unique_ptr<SmbServer> smb;

  void SetUp() override {
    namespace fs = std::filesystem;
    root = std::make_unique<TempDir>();
    // The share's user must reach it through its parents.
    fs::permissions(root->path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    cups = std::make_unique<CupsServer>();
    auto started = cups->Start(root->path() / "cups");
    ASSERT_TRUE(started) << "cupsd did not start: " << started.error().text();
    smb = std::make_unique<SmbServer>();
    auto smb_started = smb->Start(root->path() / "smb");
    ASSERT_TRUE(smb_started) << smb_started.error().text();
  }
  void TearDown() override {
    smb.reset();
    cups.reset();
    root.reset();
  }
};

}  // namespace testsupport
