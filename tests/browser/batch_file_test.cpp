// The batch file: its exact text, where it goes, names that need quotes and
// names that no command line can carry safely.
#include "batch_file.h"

#include <sys/stat.h>

#include "browser_support.h"

namespace browsertest {
namespace {

TEST(BatchFile, TextAndPlace) {
  struct Case {
    const char *pkx;
    const char *bat;
    const char *text;
  };
  const Case cases[] = {
      {"/art/knight.pkx", "/art/knight.bat", "pkxconv2 40 60 20 55 p000 knight.bmp knight.pkx\nexit"},
      // Only the file name's own extension is cut: dots in folders and in
      // the name before it stay.
      {"/art/set.2/a.pkx", "/art/set.2/a.bat", "pkxconv2 40 60 20 55 p000 a.bmp a.pkx\nexit"},
      {"/home/j.doe/k.v2.pkx", "/home/j.doe/k.v2.bat", "pkxconv2 40 60 20 55 p000 k.v2.bmp k.v2.pkx\nexit"},
      {"rel.pkx", "rel.bat", "pkxconv2 40 60 20 55 p000 rel.bmp rel.pkx\nexit"},
      // Names with blanks or characters the command interpreters act on are
      // quoted whole.
      {"/a/my knight.pkx", "/a/my knight.bat", "pkxconv2 40 60 20 55 p000 \"my knight.bmp\" \"my knight.pkx\"\nexit"},
      {"/a/x&del *;(1).pkx", "/a/x&del *;(1).bat",
       "pkxconv2 40 60 20 55 p000 \"x&del *;(1).bmp\" \"x&del *;(1).pkx\"\nexit"},
      {"/a/\xE9\xA8\x8E\xE5\xA3\xAB.pkx", "/a/\xE9\xA8\x8E\xE5\xA3\xAB.bat",
       "pkxconv2 40 60 20 55 p000 \"\xE9\xA8\x8E\xE5\xA3\xAB.bmp\" \"\xE9\xA8\x8E\xE5\xA3\xAB.pkx\"\nexit"},
  };
  for (const Case &c : cases) {
    BatchFile batch;
    std::string error;
    ASSERT_TRUE(MakeBatchFile(c.pkx, 40, 60, 20, 55, &batch, &error)) << c.pkx << ": " << error;
    EXPECT_EQ(batch.path, c.bat);
    EXPECT_EQ(batch.text, c.text);
  }
  BatchFile batch;
  std::string error;
  ASSERT_TRUE(MakeBatchFile("/a/k.pkx", 1, 2, -3, -400, &batch, &error));
  EXPECT_EQ(batch.text, "pkxconv2 1 2 -3 -400 p000 k.bmp k.pkx\nexit");
}

TEST(BatchFile, NamesThatCannotBeCarriedSafelyAreRefused) {
  const char *bad[] = {"/a/50%.pkx",
                       "/a/%PATH%.pkx",
                       "/a/wow!.pkx",
                       "/a/$(rm -rf x).pkx",
                       "/a/`id`.pkx",
                       "/a/q\"uote.pkx",
                       "/a/back\\slash.pkx",
                       "/a/line\nbreak.pkx",
                       "/a/cr\r.pkx",
                       "/a/tab\t.pkx",
                       "/a/.pkx",
                       "/a/noextension",
                       "/a.b/noextension",
                       ""};
  for (const char *path : bad) {
    BatchFile batch;
    std::string error;
    EXPECT_FALSE(MakeBatchFile(path, 1, 1, 0, 0, &batch, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST(BatchFile, WritingCreatesOrReplacesAndReportsFailure) {
  TempDir dir;
  BatchFile batch{dir / "k.bat", "pkxconv2 1 1 0 0 p000 k.bmp k.pkx\nexit"};
  std::string error;
  WriteFile(dir / "k.bat", std::vector<uint8_t>(100, 'x'));
  ASSERT_TRUE(WriteBatchFile(batch, &error)) << error;
  EXPECT_EQ(ReadFile(dir / "k.bat"), batch.text);

  BatchFile nowhere{dir / "missing/k.bat", "exit"};
  EXPECT_FALSE(WriteBatchFile(nowhere, &error));
  EXPECT_NE(error.find("missing/k.bat"), std::string::npos) << error;
  ASSERT_EQ(mkdir((dir / "k2.bat").c_str(), 0755), 0);  // a folder in the way
  BatchFile blocked{dir / "k2.bat", "exit"};
  EXPECT_FALSE(WriteBatchFile(blocked, &error));
}

}  // namespace
}  // namespace browsertest
