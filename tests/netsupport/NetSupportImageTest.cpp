// The network support library in an image on the platform: the NIC's MAC text and VLAN id
// against what Linux reports for the veth end, random numbers with and without a generator, the
// default unload refused while a driver's child lives, and the TPL lock.
#include "tests/harness/Process.h"
#include "tests/net/NetBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using nettest::NetBed;

std::string Probe() {
  return harness::ImageForms("nsprobe").back();
}

// The MAC that `ip -n NS link show eth0` reports, upper case without colons.
std::string LinuxMac(NetBed &Bed) {
  std::string Out;
  EXPECT_EQ(Bed.RunInFw({"/usr/sbin/ip", "-n", Bed.Fw, "link", "show", "eth0"}, &Out), 0);
  std::smatch M;
  // Six pairs of hex digits and five colons make the 17 characters, so 12 remain without the
  // colons. A failed match leaves Mac empty, which the caller's size check catches.
  EXPECT_TRUE(std::regex_search(Out, M, std::regex("link/ether ([0-9a-f:]{17})"))) << Out;
  std::string Mac = M.size() > 1 ? M[1].str() : "";
  Mac.erase(std::remove(Mac.begin(), Mac.end(), ':'), Mac.end());
  std::transform(Mac.begin(), Mac.end(), Mac.begin(), ::toupper);
  return Mac;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on without a bed.
#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

TEST(NetSupportNic, MacTextIsTheVethEndsAddressWithTheVlanIdAfterABackslash) {
  struct Case {
    const char *Nic;
    std::string Suffix;
  } Cases[] = {{"packet:eth0", " vlan 0"}, {"packet:eth0,vlan=5", "\\0005 vlan 5"}};
  for (const Case &C : Cases) {
    NetBed Bed;
    NEED_BED(Bed);
    std::string Mac = LinuxMac(Bed);
    ASSERT_EQ(Mac.size(), 12u);
    std::string Out;
    EXPECT_EQ(Bed.RunInFw({harness::RunnerPath(), "--nic", C.Nic, Probe(), "mac"}, &Out), 0) << Out;
    // The line end belongs to the search: without it "vlan 5" would also match "vlan 50".
    EXPECT_NE(Out.find("mac " + Mac + C.Suffix + "\r\n"), std::string::npos) << C.Nic << ":\n"
                                                                             << Out;
    // The probe goes on to the next handle after a failed one and still exits with 0, so the
    // failure shows only in the text.
    EXPECT_EQ(Out.find("mac failed"), std::string::npos) << Out;
  }
}

TEST(NetSupportRandom, RawGeneratorServesTheRequestAndNoGeneratorFailsIt) {
  harness::ProcessResult Raw =
      harness::RunProcess({harness::RunnerPath(), "--rng", "raw", Probe(), "rng"});
  EXPECT_EQ(Raw.Exit, 0) << Raw.Out << Raw.Err;
  // The probe's rng action returns success whatever the generator does, so the printed statuses
  // carry the result.
  EXPECT_NE(Raw.Out.find("rng 0\r\n"), std::string::npos) << Raw.Out;
  EXPECT_NE(Raw.Out.find("rng32 0\r\n"), std::string::npos) << Raw.Out;
  EXPECT_NE(Raw.Out.find("distinct"), std::string::npos) << Raw.Out;
  // A null buffer with a length of 4 must give EFI_INVALID_PARAMETER: the error bit at the top
  // plus code 2.
  EXPECT_NE(Raw.Out.find("rng-null 8000000000000002"), std::string::npos) << Raw.Out;

  harness::ProcessResult None =
      harness::RunProcess({harness::RunnerPath(), "--rng", "none", Probe(), "rng"});
  EXPECT_EQ(None.Exit, 0) << None.Out << None.Err;
  EXPECT_NE(None.Out.find("rng 800000000000000E\r\n"), std::string::npos) << None.Out; // not found
  EXPECT_NE(None.Out.find("rng32 800000000000000E\r\n"), std::string::npos) << None.Out;
}

TEST(NetSupportUnload, UnloadIsRefusedWhileAChildLivesAndSucceedsOnceItIsGone) {
  NetBed Bed;
  NEED_BED(Bed);
  std::string Out;
  EXPECT_EQ(Bed.RunInFw(nettest::RunnerOnNic(Probe(), {"unload"}), &Out), 0) << Out;
  EXPECT_NE(Out.find("connect 0 child 1\r\n"), std::string::npos) << Out;
  // The child verifies against the NIC, while the NIC passed as its own child gives
  // EFI_UNSUPPORTED, code 3.
  EXPECT_NE(Out.find("verify 0 8000000000000003\r\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("nic 1\r\n"), std::string::npos) << Out;
  // The driver's Stop answers EFI_ACCESS_DENIED, code 15, while the child exists; the trailing 1
  // means that the binding is still installed after the refusal.
  EXPECT_NE(Out.find("busy 800000000000000F 1\r\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("free 0 0\r\n"), std::string::npos) << Out;
}

TEST(NetSupportLock, AHeldLockIsRefusedAndTheTplStaysAtTheLocksLevel) {
  harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), Probe(), "lock"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  // The probe learns the level from what RaiseTPL returns: 16 is TPL_NOTIFY, at which the lock was
  // taken, so the refused attempt left it unchanged.
  EXPECT_NE(R.Out.find("lock 800000000000000F 16\r\n"), std::string::npos) << R.Out;
}

TEST(NetSupportDeferredCalls, QueuedCallsRunWhenDispatchedAndAreRefusedWithoutTheProtocol) {
  harness::ProcessResult R =
      harness::RunProcess({harness::RunnerPath(), "--rng", "raw", Probe(), "dpc"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  // One search across three lines fixes the order: no call has run before the dispatch, both have
  // run after it.
  EXPECT_NE(R.Out.find("queued 0 0\r\nbefore 0\r\ndispatch 0 ran 2\r\n"), std::string::npos)
      << R.Out;
  // Without the network the image still starts; its queueing says the protocol is not there.
  harness::ProcessResult Bare = harness::RunProcess({harness::RunnerPath(), Probe(), "dpc"});
  EXPECT_EQ(Bare.Exit, 0) << Bare.Out << Bare.Err;
  EXPECT_NE(Bare.Out.find("queued 8000000000000006 8000000000000006"), std::string::npos)
      << Bare.Out;
}

TEST(NetSupportWatch, AWatchSeesTheInstanceInstalledBeforeAndEachLaterOne) {
  harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), Probe(), "watch"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  // The first count comes from the instance that was there before the watch, the second from the
  // one installed after.
  EXPECT_NE(R.Out.find("watch 1\r\nwatch 2\r\n"), std::string::npos) << R.Out;
}

} // namespace
