#include "bootfsd/FileOps.h"
#include <gtest/gtest.h>
TEST(FileOps, placeholder) {}
