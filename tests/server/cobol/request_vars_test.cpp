#include "server/cobol/request_vars.hpp"

#include <gtest/gtest.h>

namespace tessaly::cobol {
namespace {

TRequestSnapshot Request(std::string params) {
  TRequestSnapshot r;
  r.Method = "POST";
  r.UserAgent = "curl/8";
  r.Host = "shop.example";
  r.RemoteAddr = "10.0.0.9";
  r.ServerAddr = "10.0.0.1";
  r.Params = std::move(params);
  r.RequestHeaders = {{"X-Custom", "  header value"}, {"Accept", "text/html"}};
  return r;
}

TEST(RequestVars, GetVarLooksInSpecialNamesParamsThenHeaders) {
  const auto r = Request("ProID=SHOP&prog=list&name=a&NAME=b&empty=&xname=no&x-custom=param");
  struct Row { const char* name; std::optional<std::string> value; };
  const Row rows[] = {
      {"proid", "SHOP"},
      {"name", "a,b"},          // every occurrence, joined
      {"empty", ""},            // found, empty
      {"missing", std::nullopt},
      {"HTTP_USER_AGENT", "curl/8"},
      {"http-remote-addr", "10.0.0.9"},
      {"HTTP_SERVER_ADDR", "10.0.0.1"},
      {"HTTP-HOST", "shop.example"},
      {"HTTP_METHOD", "POST"},
      {"x-custom", "param"},    // the parameter wins over the header
      {"accept", "text/html"},  // a request header
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(GetVar(r, row.name), row.value) << row.name;
  auto h = Request("a=1");
  EXPECT_EQ(GetVar(h, "X-CUSTOM"), "header value");  // leading blanks removed
}

TEST(RequestVars, GetVarDecoded) {
  auto r = Request("v=caf%E9+au+lait&bad=%G1");
  EXPECT_EQ(GetVarDecoded(r, "v"), "caf\xE9 au lait");
  EXPECT_EQ(GetVarDecoded(r, "bad", "dflt"), "dflt");
  EXPECT_EQ(GetVarDecoded(r, "none", "dflt"), "dflt");
}

TEST(RequestVars, ProtectedVariablesLoseEveryOccurrence) {
  struct Row { const char* params; const char* protect; const char* out; };
  const Row rows[] = {
      {"price=1&qty=2", "price", "&qty=2"},
      {"qty=2&price=1&x=3", "price", "qty=2&x=3"},
      {"qty=2&PRICE=1", "price", "qty=2"},
      {"price=1&price=2", "price", ""},
      {"price=1&qty=2&Price=3&x=4&price=5", "price", "&qty=2&x=4"},
      {"a=1&b=2&c=3", "c,a", "&b=2"},
      {"a=1&b=2", " a", "a=1&b=2"},      // names are not trimmed
      {"a=1&b;c=2", "b;c", "a=1"},        // only commas separate names
      {"a=1", "", "a=1"},
      {"ab=1&b=2", "b", "ab=1"},
  };
  for (const auto& row : rows) {
    std::string params = row.params;
    RemoveProtectedVars(params, row.protect);
    EXPECT_EQ(params, row.out) << row.params << " - " << row.protect;
  }
}

// The index answers every lookup as the scan of the string does, also after protected
// names are dropped and more variables appended (the session's and the cookies').
TEST(RequestVars, TheIndexAnswersAsTheScanDoes) {
  struct Row { const char* params; const char* protect; const char* appended; };
  const Row rows[] = {
      {"ProID=SHOP&prog=list&name=a&NAME=b&empty=&xname=no&x-custom=param", "", ""},
      {"&a=1&&a=2&=3&b&c==x&a", "", ""},
      {"price=1&qty=2&PRICE=3&price=4", "price", "&price=5&Qty=6"},
      {"a=1&b=2&c=3", "c,a, b", "&a=9"},
      {"", "", "&SessID=sess_x&COB_SESSION=sess_x"},
      {"k=%41%2f&k2=a+b", "k", ""},
      {"a=b=c&a=d", "a", ""},
  };
  const char* names[] = {"proid", "name", "NAME", "empty", "missing", "x-custom", "a", "A", "b", "c", "",
                         "price", "qty", "QTY", "SessID", "cob_session", "k", "k2", "accept"};
  for (const Row& row : rows) {
    auto scanned = Request(row.params);
    RemoveProtectedVars(scanned.Params, row.protect);
    scanned.Params += row.appended;

    auto indexed = Request(row.params);
    TParamIndex index(indexed.Params);
    index.RemoveProtected(indexed.Params, row.protect);
    const std::size_t from = indexed.Params.size();
    indexed.Params += row.appended;
    index.Append(indexed.Params, from);
    for (const char* name : names) {
      EXPECT_EQ(GetVar(indexed, name, &index), GetVar(scanned, name)) << row.params << " / " << name;
      EXPECT_EQ(GetVarDecoded(indexed, name, "none", &index), GetVarDecoded(scanned, name, "none"))
          << row.params << " / " << name;
    }
    // "&" and "=" end a name, so no variable is found under a name holding them.
    for (const char* name : {"a=b", "c=", "b&c"}) EXPECT_EQ(GetVar(indexed, name, &index), std::nullopt) << name;
  }
}

// A client's "<" becomes "&lt;" only where values meet: inside "<@", at the value's end
// and before a blank (where programs trim and cut). Every other "<" stays as typed.
TEST(RequestVars, ClientValuesNeverEndWhereACommandCouldStart) {
  const std::pair<std::string, std::string> rows[] = {
      {"<b>Ana & \"Bo\"</b>", "<b>Ana & \"Bo\"</b>"},
      {"a<b", "a<b"},
      {"x<", "x&lt;"},
      {"<", "&lt;"},
      {"<@ HEADER X = 1 @>", "&lt;@ HEADER X = 1 @>"},
      {"x< y", "x&lt; y"},
      {"x<\ty", "x&lt;\ty"},
      {"x<\r\ny", "x&lt;\r\ny"},
      {"<<@", "<&lt;@"},
      {"@ SESSION SAVE A = 1 @>", "@ SESSION SAVE A = 1 @>"},
      {"mail@example.org", "mail@example.org"},
      {"", ""},
  };
  for (const auto& [sent, received] : rows) {
    EXPECT_EQ(ClientValue(sent), received) << sent;
    EXPECT_EQ(ClientValue(ClientValue(sent)), received) << sent;  // once is as good as twice
  }
}

}  // namespace
}  // namespace tessaly::cobol
