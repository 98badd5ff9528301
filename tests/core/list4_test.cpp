/*
 * Exercises the circular doubly linked LIST4 by running short sequences of adds, removes and pops
 * on five stack items. The list links items through the LINK4 inside them, so contents are read
 * back by walking from both ends and comparing the values. Tests also look straight at the list's
 * count, last and selected fields and at raw link pointers, which the walks alone would not check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "d4all.h"

namespace {

// link has to stay the first member: the list functions return void pointers that are cast
// straight to Item, so both must share one address.
struct Item {
  LINK4 link;
  int value;
};

std::vector<int> forward(const LIST4 &list) {
  std::vector<int> out;
  for (void *p = l4first(&list); p; p = l4next(&list, p)) out.push_back(static_cast<Item *>(p)->value);
  return out;
}

std::vector<int> backward(const LIST4 &list) {
  std::vector<int> out;
  for (void *p = l4last(&list); p; p = l4prev(&list, p)) out.push_back(static_cast<Item *>(p)->value);
  return out;
}

class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) items[i].value = i;
  }
  // Value-initialised to zero, which is all the setup an empty list needs here.
  LIST4 list{};
  Item items[5];
};

TEST_F(ListTest, EmptyList) {
  EXPECT_EQ(l4first(&list), nullptr);
  EXPECT_EQ(l4last(&list), nullptr);
  EXPECT_EQ(l4next(&list, nullptr), nullptr);
  EXPECT_EQ(l4prev(&list, nullptr), nullptr);
  EXPECT_EQ(l4pop(&list), nullptr);
  EXPECT_EQ(l4seek(&list, &items[0]), 0);
  l4remove(&list, nullptr);
  EXPECT_EQ(list.count, 0);
}

TEST_F(ListTest, AddKeepsTheRingAndTheEnds) {
  l4add(&list, &items[1]);
  EXPECT_EQ(items[1].link.next, &items[1].link);  // one link points at itself
  EXPECT_EQ(items[1].link.prev, &items[1].link);
  l4add(&list, &items[3]);
  // The order grows from 1,3 to 1,2,3, then 0,1,2,3, then 0,1,2,3,4.
  l4add_after(&list, &items[1], &items[2]);   // in the middle
  l4add_before(&list, &items[1], &items[0]);  // a new first link
  l4add_after(&list, &items[3], &items[4]);   // behind last: becomes last
  EXPECT_EQ(forward(list), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(backward(list), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(list.count, 5);
  EXPECT_EQ(l4last(&list), &items[4]);
  EXPECT_EQ(items[4].link.next, &items[0].link);  // circular
  EXPECT_EQ(items[0].link.prev, &items[4].link);
  // Though the links form a ring, next and prev return null at the ends; without that the two
  // walks above would never finish.
  EXPECT_EQ(l4next(&list, &items[4]), nullptr);
  EXPECT_EQ(l4prev(&list, &items[0]), nullptr);
  EXPECT_EQ(l4seek(&list, &items[2]), 1);
}

TEST_F(ListTest, AddBeforeOrAfterOnAnEmptyListMakesTheOnlyLink) {
  EXPECT_EQ(l4add_before(&list, nullptr, &items[2]), &items[2]);
  EXPECT_EQ(l4last(&list), &items[2]);
  LIST4 other{};
  EXPECT_EQ(l4add_after(&other, nullptr, &items[3]), &items[3]);
  EXPECT_EQ(other.count, 1);
  EXPECT_EQ(l4first(&other), &items[3]);
}

TEST_F(ListTest, RemoveAndPop) {
  for (Item &item : items) l4add(&list, &item);
  l4remove(&list, &items[2]);  // middle
  l4remove(&list, &items[0]);  // first
  EXPECT_EQ(forward(list), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(l4pop(&list), &items[4]);  // last
  EXPECT_EQ(l4last(&list), &items[3]);
  EXPECT_EQ(forward(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(l4seek(&list, &items[2]), 0);
  EXPECT_EQ(list.count, 2);
}

TEST_F(ListTest, RemovingTheSelectedLinkSelectsItsPredecessor) {
  for (int i = 0; i < 3; ++i) l4add(&list, &items[i]);
  list.selected = &items[1].link;
  l4remove(&list, &items[1]);
  EXPECT_EQ(list.selected, &items[0].link);
  list.selected = &items[0].link;
  // Items 0 and 2 remain, so going back from 0 wraps round to 2.
  l4remove(&list, &items[0]);  // the predecessor of the first link is the last
  EXPECT_EQ(list.selected, &items[2].link);
  l4remove(&list, &items[2]);  // the only link: everything empty
  EXPECT_EQ(list.selected, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
