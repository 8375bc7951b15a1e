// Headless Chromium opens the demo shop's customer form as served by tessaly_svc:
// the program sent DATAFORM values and COMBO lists, and the dumped DOM shows the
// fields filled and the options selected by /js/cob_utils.js.
#include "examples/shop_home.hpp"
#include "support/chromium.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tessaly::test {
namespace {

TEST(ShopBrowser, CustomerFormIsFilledByTheFormScript) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  ShopServer shop;
  TempDir profile;
  const std::string dom =
      DumpDom(chromium, "http://127.0.0.1:" + std::to_string(shop.Port()) + "/shop/custedit/C0003", profile.Path());
  ASSERT_NE(dom.find("<h1>Customer C0003</h1>"), std::string::npos) << dom;
  const char* expected[] = {
      R"(<input type="hidden" name="id" value="C0003">)",
      R"(name="name" maxlength="30" value="Le Petit Atelier">)",
      R"(name="email" maxlength="40" value="atelier@petit.example">)",
      R"(<option value="PAR" selected="selected">Paris</option>)",
      R"(<option value="V" selected="selected">VIP</option>)",
      R"(name="limit" maxlength="11" value="8000.00">)",
      R"(<input type="checkbox" name="active" value="Y" checked="checked">)",
      R"(maxlength="60">Gift wrapping on every order</textarea>)",
  };
  for (const char* e : expected) EXPECT_NE(dom.find(e), std::string::npos) << e << "\n" << dom;
  // Only the customer's options are chosen.
  EXPECT_EQ(Count(dom, "selected=\"selected\""), 2u) << dom;
  // The header's own field is not a form value.
  EXPECT_NE(dom.find(R"(<input type="text" name="newname" placeholder="Your name" maxlength="40" size="12">)"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaly::test
