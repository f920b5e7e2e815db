#include "xmldoc/quickdom.h"

#include <gtest/gtest.h>

TEST(QuickDomTest, NewDocumentHasNoRoot) {
  TQuickDom dom;
  EXPECT_FALSE(dom.GoRoot());
}
