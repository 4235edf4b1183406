/*
 * Checks the status wording row by row, then one panel's way from its entries through the store to
 * the restart callback. The panel test runs against a private store, and its counter is read only
 * after the panel is gone.
 */
#include "gui/fleet.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gui/test_support.h"

namespace gui {
namespace {

TEST(BrokerStatusTextTest, Table) {
  using S = broker::Status;
  // The last row has both a session and a disconnect reason while connecting: the session
  // "present" is left out, the error "x" too, and the reason opens the brackets without its "; ".
  struct {
    S status;
    const char* text;
  } cases[] = {
      {S{}, "Broker: off"},
      {S{S::kOff, "", "plain mqtt:// sends the hub token unencrypted"},
       "Broker: off (plain mqtt:// sends the hub token unencrypted)"},
      {S{S::kConnecting, "mqtts://b:8883", "A TLS error occurred."},
       "Broker: connecting to mqtts://b:8883"},
      {S{S::kConnected, "mqtts://b:8883", ""}, "Broker: connected to mqtts://b:8883"},
      {S{S::kConnected, "mqtts://n2:8883", "", "present", 3600, ""},
       "Broker: connected to mqtts://n2:8883 (session present)"},
      {S{S::kConnected, "mqtts://n2:8883", "", "new", 3600, "Server shutting down (0x8B)"},
       "Broker: connected to mqtts://n2:8883 (session new; last disconnect: Server shutting "
       "down (0x8B))"},
      {S{S::kConnecting, "mqtts://n3:8883", "x", "present", 3600, "Session taken over (0x8E)"},
       "Broker: connecting to mqtts://n3:8883 (last disconnect: Session taken over (0x8E))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BrokerStatusText(c.status), c.text);
  }
}

TEST(FleetPanelTest, ApplyStoresTheSettingsKeepsAnUntypedPasswordAndReconnects) {
  testing::PrivateStore ps;
  ASSERT_TRUE(ps.store.SetBrokerSettings("mqtts://old", "acme/h1", std::string("secret")));
  Dialogs dialogs;
  // Atomic because restart adds to it on the panel's thread; declared before the panel so that it
  // outlives the last restart.
  std::atomic<int> restarts{0};
  {
    FleetPanel panel(ps.store, dialogs);
    EXPECT_EQ(panel.urlEntry, "mqtts://old");
    EXPECT_EQ(panel.userEntry, "acme/h1");
    EXPECT_EQ(panel.passwordEntry, "");  // never shown
    panel.restart = [&restarts] { ++restarts; };

    panel.urlEntry = "mqtts://new:8884";
    panel.Apply();
    config::BrokerSettings b = ps.store.GetBrokerSettings();
    EXPECT_EQ(b.URL, "mqtts://new:8884");
    // The password entry was still empty, so Apply passed no password and the stored one stayed.
    EXPECT_EQ(b.Password, "secret");

    panel.passwordEntry = "fresh";
    panel.Apply();
    EXPECT_EQ(ps.store.GetBrokerSettings().Password, "fresh");
    EXPECT_EQ(panel.passwordEntry, "");
    EXPECT_EQ(dialogs.Front(), nullptr);

    panel.Show(broker::Status{broker::Status::kConnecting, "mqtts://new:8884", "refused"});
    EXPECT_EQ(panel.statusText, "Broker: connecting to mqtts://new:8884");
    EXPECT_EQ(panel.lastError, "refused");
    EXPECT_FALSE(panel.connected);
  }  // waits for the last restart
  // One restart for each of the two Apply calls: the second call joined the first's thread, and
  // the panel's destructor joined the second's, so the count is final here.
  EXPECT_EQ(restarts, 2);
}

}  // namespace
}  // namespace gui
