#include "server/http/client_address.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(ClientAddress, CanonicalText) {
  struct Row { const char* in; const char* out; };
  const Row rows[] = {
      {"127.0.0.1", "127.0.0.1"}, {" 10.0.0.5 ", "10.0.0.5"}, {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"}, {"[2001:DB8::1]", "2001:db8::1"}, {"::ffff:192.0.2.4", "192.0.2.4"},
      // Not addresses: a name, a port, a range, script, nothing.
      {"localhost", ""}, {"192.0.2.4:80", ""}, {"10.0.0.0/8", ""}, {"<script>", ""}, {"", ""}, {"[]", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(CanonicalAddress(r.in), r.out) << r.in;
  EXPECT_EQ(AddressList("127.0.0.1 ::1, 10.0.0.5;bogus 127.0.0.1"),
            (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.5"}));
  EXPECT_TRUE(AddressList("").empty());
}

TEST(ClientAddress, ForwardedOnlyByTrustedPeers) {
  struct Row {
    const char* name;
    const char* peer;
    HeaderList headers;
    const char* client;
  };
  const std::vector<std::string> trusted{"127.0.0.1", "::1"};
  const Row rows[] = {
      {"Trusted", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"TrustedIpv6", "::1", {{"x-forwarded-for", "2001:db8::9"}}, "2001:db8::9"},
      {"Untrusted", "192.0.2.1", {{"X-Forwarded-For", "203.0.113.7"}}, "192.0.2.1"},
      {"RightmostUntrusted", "127.0.0.1", {{"X-Forwarded-For", "1.1.1.1, 203.0.113.7, 127.0.0.1"}}, "203.0.113.7"},
      {"AllTrusted", "127.0.0.1", {{"X-Forwarded-For", "::1, 127.0.0.1"}}, "::1"},
      {"Garbage", "127.0.0.1", {{"X-Forwarded-For", "unknown"}}, "127.0.0.1"},
      {"Empty", "127.0.0.1", {{"X-Forwarded-For", ""}}, "127.0.0.1"},
      {"None", "127.0.0.1", {}, "127.0.0.1"},
  };
  for (const Row& r : rows) {
    TMyHttpConnection conn;
    conn.peer = r.peer;
    conn.request.headers = r.headers;
    EXPECT_EQ(ClientAddress(conn, trusted), r.client) << r.name;
    EXPECT_EQ(ClientAddress(conn, {}), r.peer) << r.name;
  }
}

TEST(ClientAddress, ProxiedRequests) {
  for (const char* name : {"X-Forwarded-For", "x-forwarded-for", "Forwarded"}) {
    TRequest request;
    request.headers = {{"Host", "a"}, {name, ""}};
    EXPECT_TRUE(CameThroughProxy(request)) << name;
  }
  TRequest direct;
  direct.headers = {{"Host", "a"}, {"X-Real-Name", "x"}};
  EXPECT_FALSE(CameThroughProxy(direct));
}

}  // namespace
}  // namespace tessaly
