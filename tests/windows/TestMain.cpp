// The test runner's entry point on Windows.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Plain LF line ends on standard output: CTest's test discovery reads the list of tests line by
  // line and would otherwise take the CR into every name.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
