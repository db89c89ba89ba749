// One search spread over three servers running as separate processes. These wait for the
// program entry and the server's framed command set; until both are in, they are disabled.

#include <gtest/gtest.h>

namespace {

// Waits for the program entry and the TLS server connection: a client starts a search with two
// peers on the first server; all three report searching and the merged progress counts all three.
TEST(PeerSpreadProcesses, DISABLED_SearchSpreadsOverTwoPeers) {
    GTEST_SKIP() << "needs the server program with its framed command set";
}

// Waits for the same: a peer killed mid-search and restarted on its port is reconnected, gets 300
// and 200 again, and the front it reported before it died stays in the merged front.
TEST(PeerSpreadProcesses, DISABLED_KilledPeerIsReconnectedAndItsFrontKept) {
    GTEST_SKIP() << "needs the server program with its framed command set";
}

// Waits for the same: a peer presenting a certificate outside the trust store gets no settings.
TEST(PeerSpreadProcesses, DISABLED_UntrustedPeerReceivesNoSettings) {
    GTEST_SKIP() << "needs the server program with its framed command set";
}

}  // namespace
