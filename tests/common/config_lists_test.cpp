/*
 * Tests the keyed lists that hold configuration entries: a string index of key/value pairs, a user
 * list and a section list. Each keeps entries in the order they were added and looks names up
 * without regard to case. A lookup returns the first match, so a later entry with a duplicate key
 * can only be reached by its position.
 */
#include "common/config_lists.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(ConfigLists, StringIndexKeepsOrderAndFindsFirstMatchWithoutCase) {
  TStringIndex index;
  index.Add("text/html", "html htm");
  index.Add("IMAGE/PNG", "png");
  index.Add("Text/HTML", "shtml");
  ASSERT_EQ(index.Count(), 3u);
  EXPECT_EQ(index.Key(1), "IMAGE/PNG");
  EXPECT_EQ(index.Value(2), "shtml");
  ASSERT_NE(index.Find("TEXT/html"), nullptr);
  EXPECT_EQ(*index.Find("TEXT/html"), "html htm");
  EXPECT_EQ(index.Find("image/gif"), nullptr);
  // Key checks its bounds: with three entries, index 3 throws std::out_of_range.
  EXPECT_THROW((void)index.Key(3), std::out_of_range);
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
}

TEST(ConfigLists, UserListDeletesFirstMatchAndIgnoresAbsentNames) {
  TWebUserList users;
  users.Add("ana", "pw1", 0, "Ana One");
  users.Add("ANA", "pw2", 1, "Ana Two");
  users.Delete("nobody");
  EXPECT_EQ(users.Count(), 2u);
  EXPECT_EQ(users.Find("Ana")->Password, "pw1");
  users.Delete("aNa");
  ASSERT_EQ(users.Count(), 1u);
  EXPECT_EQ(users.Find("ana")->Text, "Ana Two");
  EXPECT_EQ(users.Item(0).Flag, 1);
  EXPECT_EQ(users.Name(0), "ANA");
}

TEST(ConfigLists, SectionList) {
  TWebSectionList sections;
  sections.Add("Sales", "sales reports", 1);
  sections.Add("HR", "", 0);
  EXPECT_EQ(sections.Find("sales")->Flag, 1);
  sections.Delete("SALES");
  EXPECT_EQ(sections.Find("sales"), nullptr);
  EXPECT_EQ(sections.Name(0), "HR");
}

}  // namespace
}  // namespace tessaly
