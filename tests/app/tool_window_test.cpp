// The tool window: its trackbars, its menu's two commands with their file
// dialogs, the sheet-table export and closing it.
#include <commctrl.h>
#include <commdlg.h>
#include <pkx_image.h>
#include <sprite_set.h>
#include <tool_window.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app_support.h"

namespace {

using apptest::BenchMachine;

// Drives the running tool window through injected mouse, key and dialog input, then checks the
// program's globals, the files it writes and the number of sprite sets still alive. The fixture
// starts the bench, moves into a fresh temporary directory and fills it with three loadable sheets
// and one broken one. A test queues a dialog answer before choosing the menu command that opens
// the dialog: command 1 picks the foreground sheet, command 0 exports the table. Since the export
// writes to a relative name, the working directory is state shared between fixture and program,
// and teardown restores it.
class ToolWindow : public BenchMachine {
 protected:
  void SetUp() override {
    BenchMachine::SetUp();
    dir_ = std::make_unique<testtools::TempDir>();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    here_ = here;
    ASSERT_EQ(chdir(dir_->path().c_str()), 0);  // "Out.txt" and relative names land here
    // The last four arguments are the numbers the export tests expect back in a sheet's row, here
    // 8, 6, 2 and 5.
    apptest::WriteFile(dir_->File("one.pkx"), apptest::RawSheet(2, 8, 6, 2, 5));
    apptest::WriteFile(dir_->File("two.pkx"), apptest::RawSheet(1, 12, 3, -4, 0));
    apptest::WriteFile(dir_->File("three.pkx"), apptest::RawSheet(16, 32, 40, 16, 39));
    apptest::WriteText(dir_->File("bad.pkx"), "this is not a sheet");
  }
  void TearDown() override {
    BenchMachine::TearDown();
    platform::ClearFileDialogAnswers();
    // Leaves the temporary directory before dir_ is destroyed with the fixture, so the process
    // does not stay in a removed directory.
    EXPECT_EQ(chdir(here_.c_str()), 0);
  }
  // The tests compare this with absolute counts, so they rely on no set being alive when they
  // start.
  long Sets() const { return CSpriteSet::LiveCount(); }

  std::unique_ptr<testtools::TempDir> dir_;
  std::string here_;
};

TEST_F(ToolWindow, TrackbarsSetTheValuesAndTheKeypadMovesThemOn) {
  EXPECT_EQ(SendMessageA(TrackbarR, TBM_GETRANGEMAX, 0, 0), 255);
  EXPECT_EQ(SendMessageA(TrackbarA, TBM_GETRANGEMAX, 0, 0), 100) << "A keeps the control's range";
  Drag(TrackbarR, 128);
  EXPECT_EQ(BenchRed, 128);
  Drag(TrackbarB, 255);
  EXPECT_EQ(BenchBlue, 255);
  // A click beside the thumb moves it a page.
  POINT p;
  // Position 100 is the far end of the range while the thumb still rests at 0. A trackbar's
  // default page is a fifth of its range, so one click gives 100 / 5 = 20.
  ASSERT_TRUE(platform::TrackbarPointFor(TrackbarA, 100, &p));
  platform::InjectClick(p.x, p.y);
  Settle();
  EXPECT_EQ(BenchOpacity, 20);
  // Three steps of the key take red from 128 to 131.
  Hold(DIK_NUMPAD9, 3);
  EXPECT_EQ(BenchRed, 131);
  EXPECT_EQ(SendMessageA(TrackbarR, TBM_GETPOS, 0, 0), 128) << "the keys do not move the trackbar";
  Drag(TrackbarG, 10);
  EXPECT_EQ(BenchGreen, 10);
  // Moving another trackbar must not write red's stale position, 128, back over the value set by
  // the keys.
  EXPECT_EQ(BenchRed, 131);
}

TEST_F(ToolWindow, PickingTheForegroundSheet) {
  // A row other than 0 shows whether loading a sheet resets it.
  FrameRow = 5;
  AnimPhase = 0;
  std::string one = dir_->File("one.pkx");
  PickForeground(one);
  platform::FileDialogRequest r = platform::LastFileDialog();
  EXPECT_EQ(r.owner, tool_);
  EXPECT_EQ(r.structSize, DWORD(sizeof(OPENFILENAMEA)));
  EXPECT_EQ(r.maxFile, DWORD(MAX_PATH));
  EXPECT_EQ(r.flags, DWORD(OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
  EXPECT_EQ(r.filter, "PKX\xAA\xED\xAE\xE6|*.PKX");
  ASSERT_NE(ForegroundSet, nullptr);
  EXPECT_STREQ(ForegroundPath, one.c_str());
  EXPECT_STREQ(PreviousForegroundPath, one.c_str());
  EXPECT_EQ(FramesPerRow, 8);
  EXPECT_EQ(FirstFrame, 0);
  EXPECT_EQ(FrameRow, 5) << "the row stays until Z or X";
  Hold(DIK_X, 1);
  EXPECT_EQ(FrameRow, 6);
  // The first frame is worked out again when the row changes: row 6 times 8 frames per row is 48.
  EXPECT_EQ(FirstFrame, 48);

  // A cancelled dialog changes nothing, the shown path included.
  platform::QueueFileDialogCancel();
  Choose(1);
  EXPECT_STREQ(ForegroundPath, one.c_str());
  EXPECT_NE(ForegroundSet, nullptr);

  // The same file again is loaded afresh from the disk.
  apptest::WriteFile(one, apptest::RawSheet(2, 8, 6, 7, 1));
  PickForeground(one);
  ASSERT_NE(ForegroundSet, nullptr);
  // The first version of the file had 2 here, so 7 can only come from the rewritten file.
  EXPECT_EQ(ForegroundSet->GetFrame(0)->GetFrameRecord()->hotX, 7);
  EXPECT_EQ(Sets(), 1);

  // A sheet that does not load leaves no foreground; the next pick unloads nothing.
  testing::internal::CaptureStderr();
  PickForeground(dir_->File("bad.pkx"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ForegroundSet, nullptr);
  EXPECT_EQ(Sets(), 0) << "the previous set was unloaded";
  // The path is recorded even though the load failed.
  EXPECT_STREQ(PreviousForegroundPath, dir_->File("bad.pkx").c_str());
  PickForeground(dir_->File("two.pkx"));
  EXPECT_NE(ForegroundSet, nullptr);
  EXPECT_EQ(Sets(), 1);
}

TEST_F(ToolWindow, ExportWritesTheTableOfFirstImages) {
  // Longer than the 1023 characters the reader accepts for a name.
  std::string longName(1500, 'n');
  apptest::WriteText(dir_->File("list.txt"),
                     "one.pkx 1 2 3 4\n"
                     "missing.pkx 0 0 0 0\n"
                     "bad.pkx 1 1 1 1\n" +
                         longName +
                         " 1 2 3 4\n"
                         "two.pkx 5 6 7\n"  // three numbers: the next name fails the fourth
                         "three.pkx 9 9 9 9");
  platform::QueueFileDialogAnswer(dir_->File("list.txt"));
  testing::internal::CaptureStderr();
  Choose(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::LastFileDialog().filter, "TXT|*.TXT");
  EXPECT_STREQ(ListPath, dir_->File("list.txt").c_str());
  // The numbers come from the sheets, not from the list: one.pkx is listed with 1 2 3 4 but
  // exported with 8 6 2 5. Entries that cannot be loaded give no row, and rows follow each other
  // without a separator. three.pkx still appears, so the failed fourth number before it does not
  // use up its name.
  EXPECT_EQ(apptest::ReadText(dir_->File("Out.txt")),
            "one.pkx\t8\t6\t2\t5two.pkx\t12\t3\t-4\t0three.pkx\t32\t40\t16\t39");
  EXPECT_NE(err.find("longer than 1023"), std::string::npos) << err;
  EXPECT_EQ(Sets(), 0) << "every sheet was unloaded again";
}

TEST_F(ToolWindow, ExportReadsListsFromOtherEditors) {
  // A UTF-8 byte-order mark, CRLF line ends, tabs, trailing blanks and no
  // line end after the last entry.
  apptest::WriteText(dir_->File("list.txt"),
                     "\xEF\xBB\xBFone.pkx\t1\t2\t3\t4  \r\n"
                     "\r\n"
                     "  two.pkx 5 6 7 8\t\r\n"
                     "three.pkx\t9 9 9 9");
  platform::QueueFileDialogAnswer(dir_->File("list.txt"));
  Choose(0);
  // A byte-order mark left on the first name would lose the one.pkx row.
  EXPECT_EQ(apptest::ReadText(dir_->File("Out.txt")),
            "one.pkx\t8\t6\t2\t5two.pkx\t12\t3\t-4\t0three.pkx\t32\t40\t16\t39");
  EXPECT_EQ(Sets(), 0);
}

TEST_F(ToolWindow, ExportKeepsTheForegroundSheetLoaded) {
  std::string one = dir_->File("one.pkx");
  PickForeground(one);
  ASSERT_NE(ForegroundSet, nullptr);
  // Both entries share one line, so blanks alone must be enough to separate them. The first names
  // the very file that is in the foreground.
  apptest::WriteText(dir_->File("list.txt"), one + " 0 0 0 0 two.pkx 0 0 0 0");
  platform::QueueFileDialogAnswer(dir_->File("list.txt"));
  Choose(0);
  EXPECT_EQ(apptest::ReadText(dir_->File("Out.txt")), one + "\t8\t6\t2\t5two.pkx\t12\t3\t-4\t0");
  // The one left is the foreground set; the export's own use of two.pkx has been released.
  EXPECT_EQ(Sets(), 1);
  ASSERT_NE(ForegroundSet, nullptr);
  EXPECT_EQ(ForegroundSet->GetFrame(0)->GetFrameRecord()->width, 8) << "still the foreground, drawn below";
  Frames(2);
}

TEST_F(ToolWindow, ExportThatCannotWriteOrIsCancelled) {
  platform::QueueFileDialogCancel();
  Choose(0);
  EXPECT_FALSE(testtools::FileExists(dir_->File("Out.txt")));
  EXPECT_STREQ(ListPath, "");
  apptest::WriteText(dir_->File("list.txt"), "one.pkx 0 0 0 0");
  // A directory of that name blocks the open whatever the user's rights, which permission bits
  // would not do for root.
  ASSERT_EQ(mkdir(dir_->File("Out.txt").c_str(), 0755), 0);  // "Out.txt" cannot be opened for writing
  platform::QueueFileDialogAnswer(dir_->File("list.txt"));
  testing::internal::CaptureStderr();
  Choose(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write Out.txt"), std::string::npos) << err;
  EXPECT_EQ(Sets(), 0);
  rmdir(dir_->File("Out.txt").c_str());
}

TEST_F(ToolWindow, ClosingTheWindowEndsTheLoopAtTheNextFrame) {
  RECT box;
  ASSERT_TRUE(platform::CloseBoxRect(tool_, &box));
  platform::InjectClick((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  bool ended = false;
  // The limit of 50 frames turns a window that never closes into a failed check instead of a hang.
  for (int i = 0; i < 50 && !ended; ++i) ended = !Frame();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(IsWindow(tool_));
}

}  // namespace
