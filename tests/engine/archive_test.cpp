#include <gtest/gtest.h>
TEST(Placeholder, Archive) {}
