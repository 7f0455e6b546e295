// The run from banner to exit status: start, main menu, save, end.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using namespace harness;

TEST(Run, AnswerZeroAtOnceCreatesBothFilesEmpty) {
  TempDir dir;
  RunResult r = run(dir.path, "0\n");
  EXPECT_EQ(r.out, banner() + main_menu() + saves());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "games.dat"), "");
  EXPECT_EQ(read_file(dir / "prev.dat"), "");
}

}  // namespace
