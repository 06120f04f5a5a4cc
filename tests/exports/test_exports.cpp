// Placeholder replaced below.
#include <gtest/gtest.h>
TEST(Exports, Placeholder) {}
