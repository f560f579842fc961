// The browser's form on the headless screen, driven by injected mouse and
// keyboard input: the lists, the picked image over the reference tile,
// dragging the hot spot, saving the batch file and the menu commands.
#include <dinput.h>
#include <image.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "browser_support.h"
#include "run_program.h"
#include "unit1.h"

namespace browsertest {
namespace {

using platform::Rgb;

// "中心點 -> X：%d , Y：%d" with the numbers filled in.
std::string CaptionFor(int x, int y) {
  char text[64];
  std::snprintf(text, sizeof text, "\xA4\xA4\xA4\xDF\xC2\x49 -> X\xA1\x47%d , Y\xA1\x47%d", x, y);
  return text;
}

void Press(POINT desktop) {
  platform::InjectMouseMoveTo(desktop.x, desktop.y);
  platform::InjectMouseButton(0, true);
}

void Release(POINT desktop) {
  platform::InjectMouseMoveTo(desktop.x, desktop.y);
  platform::InjectMouseButton(0, false);
}

POINT OnDesktop(HWND window, POINT client) {
  ClientToScreen(window, &client);
  return client;
}

POINT Centre(const RECT &r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class BrowserForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // knight: a 20 x 30 image, red with a green top row whose first pixel is
    // see-through, hot spot (10, 70).
    std::vector<std::string> knight(30, std::string(20, '1'));
    knight[0] = "." + std::string(19, '2');
    WriteFile(dir / "knight.pkx", RunLengthFile(knight, 10, 70));
    // ring: a red border round a see-through inside, its top-left corner
    // see-through as well, with its hot spot at its centre.
    std::vector<std::string> ring(10, "1........1");
    ring[0] = ".111111111";
    ring[9] = "1111111111";
    WriteFile(dir / "ring.pkx", RunLengthFile(ring, 5, 5));
    WriteFile(dir / "broken.pkx", std::vector<uint8_t>(7, 0));
    testtools::PkxFileSpec none;
    none.bitsPerPixel = 8;
    WriteFile(dir / "empty.pkx", testtools::MakePkx(none));
    WriteFile(dir / "notes.txt", {'x'});
    WriteFile(dir / "LOUD.PKX", RunLengthFile({"1"}, 0, 0));
    WriteFile(dir / ".hidden.pkx", RunLengthFile({"1"}, 0, 0));
    mkdir((dir / "folder.pkx").c_str(), 0755);
    mkdir((dir / "set.2").c_str(), 0755);
    WriteFile(dir / "set.2/a.pkx", RunLengthFile({"3"}, 0, 0));

    app.Initialize("pkxbrowse");
    form = app.CreateForm<TForm1>();
    Form1 = form;
    form->Show();
    ASSERT_TRUE(form->DirectoryListBox1->SetDirectory(dir.path()));
    app.ProcessMessages();
  }

  void Run() { app.ProcessMessages(); }

  // Clicks an item of a list (it must be in view).
  void ClickItem(forms::ListBox *list, int index) {
    POINT p = OnDesktop(list->Handle(), Centre(list->ItemRect(index)));
    Press(p);
    Release(p);
    Run();
  }

  void ClickFile(const std::string &name) {
    TFileListBox *files = form->FileListBox1;
    for (int i = 0; i < files->Count(); ++i)
      if (files->Item(i) == name) return ClickItem(files, i);
    ADD_FAILURE() << name << " is not listed";
  }

  // Each step is handled before the next, as a person's input comes.
  void Drag(POINT from, POINT to) {
    HWND h = form->Handle();
    Press(OnDesktop(h, from));
    Run();
    platform::InjectMouseMoveTo(OnDesktop(h, to).x, OnDesktop(h, to).y);
    Run();
    Release(OnDesktop(h, to));
    Run();
  }

  void CtrlKey(int scanCode) {
    platform::InjectKey(DIK_LCONTROL, true);
    platform::InjectKeyTap(scanCode);
    platform::InjectKey(DIK_LCONTROL, false);
    Run();
  }

  void ChooseMenu(int item) {
    RECT bar, entry;
    ASSERT_TRUE(platform::MenuBarItemRect(form->Handle(), 0, &bar));
    ASSERT_TRUE(platform::MenuPopupItemRect(form->Handle(), 0, item, &entry));
    Press(Centre(bar));
    Release(Centre(bar));
    Press(Centre(entry));
    Release(Centre(entry));
    Run();
  }

  Rgb At(int x, int y) { return ClientPixel(form->Handle(), x, y); }

  Screen screen;
  TempDir dir;
  forms::Application &app = forms::Application::Instance();
  TForm1 *form = nullptr;
};

TEST_F(BrowserForm, ListsTheFolderAndItsPkxFiles) {
  EXPECT_EQ(form->Caption(), "PKXView");
  RECT client;
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 739);
  EXPECT_EQ(client.bottom, 450);
  // The mask takes names in any case, as the platform's file names compare;
  // not hidden files, folders or other files.
  TFileListBox *files = form->FileListBox1;
  std::vector<std::string> listed;
  for (int i = 0; i < files->Count(); ++i) listed.push_back(files->Item(i));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"LOUD.PKX", "broken.pkx", "empty.pkx", "knight.pkx", "ring.pkx"}));
  EXPECT_EQ(files->FileName(), "");

  // The folder list: the way from the root, then the folders inside.
  TDirectoryListBox *dirs = form->DirectoryListBox1;
  EXPECT_EQ(dirs->Item(0), "/");
  EXPECT_EQ(dirs->Item(dirs->Count() - 2), "folder.pkx");
  EXPECT_EQ(dirs->Item(dirs->Count() - 1), "set.2");
  EXPECT_EQ(dirs->ItemIndex(), dirs->Count() - 3);

  // A double click opens a folder and the file list follows.
  POINT p = OnDesktop(dirs->Handle(), Centre(dirs->ItemRect(dirs->Count() - 1)));
  for (int i = 0; i < 2; ++i) {
    Press(p);
    Release(p);
  }
  Run();
  EXPECT_EQ(dirs->Directory(), dir / "set.2");
  ASSERT_EQ(files->Count(), 1);
  EXPECT_EQ(files->Item(0), "a.pkx");

  // The place box: choosing the root shows the root.
  TDriveComboBox *drives = form->DriveComboBox1;
  ASSERT_GE(drives->Drives().size(), 1u);
  EXPECT_EQ(drives->Drives()[0], "/");
  POINT box = OnDesktop(drives->Handle(), POINT{5, 5});
  Press(box);
  Release(box);
  Run();
  ASSERT_TRUE(drives->DroppedDown());
  p = Centre(drives->DropDownItemRect(0));
  Press(p);
  Release(p);
  Run();
  EXPECT_FALSE(drives->DroppedDown());
  EXPECT_EQ(dirs->Directory(), "/");
  EXPECT_EQ(drives->ItemIndex(), 0);
}

TEST_F(BrowserForm, PickedImageLiesOverTheTileWithItsHotSpotOnTheCentre) {
  // Before any file: white with the tile's blue cross and diamond.
  EXPECT_EQ(At(480, 220), kBlue);
  EXPECT_EQ(At(435, 200), kWhite);  // the tile's black is see-through
  EXPECT_EQ(At(600, 100), kWhite);

  ClickFile("knight.pkx");
  ASSERT_EQ(form->ShownFile, dir / "knight.pkx");
  EXPECT_EQ(form->SpritePos.x, 470);
  EXPECT_EQ(form->SpritePos.y, 150);
  EXPECT_EQ(form->Caption(), CaptionFor(10, 70));
  char text[128];
  GetWindowTextA(form->Handle(), text, sizeof text);
  EXPECT_EQ(std::string(text), CaptionFor(10, 70));
  EXPECT_EQ(At(470, 150), kWhite);  // the see-through top-left pixel
  EXPECT_EQ(At(471, 150), kGreen);
  EXPECT_EQ(At(489, 151), kRed);
  EXPECT_EQ(At(489, 179), kRed);
  EXPECT_EQ(At(469, 160), kWhite);
  EXPECT_EQ(At(490, 160), kWhite);
  EXPECT_EQ(At(480, 180), kWhite);
  EXPECT_EQ(At(480, 220), kBlue);
  // The lists stay in view over the blits onto the client area.
  EXPECT_EQ(At(100, 216), Rgb({132, 130, 132}));  // the file list's sunken edge: grey (128) in 565
  EXPECT_EQ(At(100, 217), kBlack);
  std::string error;
  EXPECT_TRUE(platform::DumpDesktopPng(std::string(OV_BINARY_DIR) + "/tests/pkxbrowse-knight.png", &error)) << error;
}

TEST_F(BrowserForm, TransparentPixelsOfARunLengthImageShowTheTile) {
  ClickFile("ring.pkx");
  EXPECT_EQ(form->SpritePos.x, 475);
  EXPECT_EQ(form->SpritePos.y, 215);
  EXPECT_EQ(At(480, 220), kBlue);   // inside the ring: the tile's cross
  EXPECT_EQ(At(477, 217), kWhite);  // inside the ring, off the cross
  EXPECT_EQ(At(475, 215), kWhite);  // the see-through corner
  EXPECT_EQ(At(476, 215), kRed);
  EXPECT_EQ(At(484, 224), kRed);
}

// A run-length image's own transparent pixels are see-through, and no
// other pixel, whatever colour its top-left corner has; a raw image (cut
// without a key) has its top-left pixel's colour see-through.
TEST_F(BrowserForm, SeeThroughPixelsOfKeyedAndRawImages) {
  // A black outline round a see-through inside, its corner black too; a
  // red-cornered ring; a raw image, red round black middle rows.
  std::vector<std::string> outline(10, "0........0");
  outline[0] = outline[9] = "0000000000";
  WriteFile(dir / "outline.pkx", RunLengthFile(outline, 5, 5));
  std::vector<std::string> ring(10, "1........1");
  ring[0] = ring[9] = "1111111111";
  WriteFile(dir / "redring.pkx", RunLengthFile(ring, 5, 5));
  testtools::PkxFileSpec raw;
  raw.bitsPerPixel = 8;
  raw.palette = TestPalette();
  testtools::PkxImageSpec block;
  block.width = block.height = 10;
  block.hotX = block.hotY = 5;
  block.data.assign(100, 1);                                // red
  for (int i = 30; i < 70; ++i) block.data[size_t(i)] = 0;  // black middle rows
  raw.images.push_back(block);
  WriteFile(dir / "raw.pkx", testtools::MakePkx(raw));
  ASSERT_TRUE(form->DirectoryListBox1->SetDirectory(dir.path()));
  Run();

  struct Probe {
    int x, y;
    Rgb colour;
  };
  const struct {
    const char *file;
    std::vector<Probe> probes;
  } cases[] = {
      {"outline.pkx",
       {{475, 215, kBlack}, {484, 224, kBlack}, {479, 215, kBlack}, {477, 217, kWhite}, {480, 220, kBlue}}},
      {"redring.pkx", {{475, 215, kRed}, {484, 215, kRed}, {475, 220, kRed}, {477, 217, kWhite}, {480, 220, kBlue}}},
      {"raw.pkx", {{475, 215, kWhite}, {480, 220, kBlack}, {477, 217, kWhite}, {484, 224, kWhite}, {480, 216, kBlue}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    ClickFile(c.file);
    ASSERT_EQ(form->ShownFile, dir / c.file);
    for (const Probe &p : c.probes) EXPECT_EQ(At(p.x, p.y), p.colour) << p.x << "," << p.y;
  }
}

// A frame larger than the screen (a few bytes of file can claim a huge
// transparent image) is refused with a message before anything is made for
// it; the image shown stays.
TEST_F(BrowserForm, AnImageLargerThanTheScreenIsRefused) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 24;
  spec.runLength = 1;
  testtools::PkxImageSpec huge;
  huge.width = huge.height = 8192;
  for (int y = 0; y < huge.height; ++y) huge.data.insert(huge.data.end(), {0x00, 0xE0});  // -8192: all transparent
  spec.images.push_back(huge);
  const std::vector<uint8_t> file = testtools::MakePkx(spec);
  EXPECT_LT(file.size(), 20000u);
  WriteFile(dir / "huge.pkx", file);
  ASSERT_TRUE(form->DirectoryListBox1->SetDirectory(dir.path()));
  Run();
  ClickFile("knight.pkx");
  ClickFile("huge.pkx");
  ASSERT_EQ(app.Errors().size(), 1u);
  EXPECT_NE(app.Errors()[0].find("8192 x 8192"), std::string::npos) << app.Errors()[0];
  EXPECT_EQ(form->ShownFile, dir / "knight.pkx");
  EXPECT_EQ(form->Sprite->width, 20);
}

TEST_F(BrowserForm, DraggingTheImageMovesItsHotSpot) {
  ClickFile("knight.pkx");
  Drag(POINT{475, 160}, POINT{480, 157});
  EXPECT_FALSE(form->Dragging);
  EXPECT_EQ(form->SpritePos.x, 475);
  EXPECT_EQ(form->SpritePos.y, 147);
  EXPECT_EQ(form->Sprite->hotSpotX, 5);
  EXPECT_EQ(form->Sprite->hotSpotY, 73);
  EXPECT_EQ(form->Caption(), CaptionFor(5, 73));
  EXPECT_EQ(At(476, 147), kGreen);
  EXPECT_EQ(At(471, 150), kWhite);

  // The edges of the image count as inside; a press beside it drags
  // nothing, and neither does the release after it.
  Drag(POINT{495, 177}, POINT{600, 300});
  EXPECT_EQ(form->Sprite->hotSpotX, -100);
  EXPECT_EQ(form->Sprite->hotSpotY, -50);
  Drag(POINT{300, 300}, POINT{350, 350});
  EXPECT_EQ(form->Sprite->hotSpotX, -100);
  EXPECT_EQ(form->Caption(), CaptionFor(-100, -50));

  // A drag that leaves the client area follows the mouse there.
  ClickFile("knight.pkx");
  Drag(POINT{475, 160}, POINT{900, -40});
  EXPECT_EQ(form->Sprite->hotSpotX, 10 - 425);
  EXPECT_EQ(form->Sprite->hotSpotY, 70 + 200);
  EXPECT_FALSE(form->Dragging);
}

TEST_F(BrowserForm, SaveWritesTheBatchFileForTheShownImage) {
  ClickFile("knight.pkx");
  Drag(POINT{475, 160}, POINT{480, 157});
  CtrlKey(DIK_S);
  EXPECT_EQ(ReadFile(dir / "knight.bat"), "pkxconv2 20 30 5 73 p000 knight.bmp knight.pkx\nexit");
  EXPECT_TRUE(app.Errors().empty());

  // From the menu, after another drag.
  Drag(POINT{480, 160}, POINT{481, 160});
  ChooseMenu(0);
  EXPECT_EQ(ReadFile(dir / "knight.bat"), "pkxconv2 20 30 4 73 p000 knight.bmp knight.pkx\nexit");
  EXPECT_TRUE(app.Errors().empty());
  EXPECT_FALSE(app.Terminated());
}

TEST_F(BrowserForm, SaveWithoutAShownImageOfTheSelectedFileWritesNothing) {
  CtrlKey(DIK_S);  // nothing selected: nothing happens
  EXPECT_TRUE(app.Errors().empty());

  ClickFile("knight.pkx");
  ClickFile("empty.pkx");  // no image: the knight stays
  EXPECT_EQ(form->ShownFile, dir / "knight.pkx");
  EXPECT_EQ(form->SpritePos.x, 470);
  CtrlKey(DIK_S);
  EXPECT_FALSE(Exists(dir / "empty.bat"));
  ASSERT_EQ(app.Errors().size(), 1u);
  EXPECT_NE(app.Errors()[0].find("empty.pkx"), std::string::npos);
}

TEST_F(BrowserForm, AMalformedFileIsReportedAndLeavesTheImage) {
  ClickFile("knight.pkx");
  ClickFile("broken.pkx");
  ASSERT_EQ(app.Errors().size(), 1u);
  EXPECT_NE(app.Errors()[0].find("broken.pkx"), std::string::npos) << app.Errors()[0];
  HWND box = app.ErrorBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(IsWindowVisible(box));
  EXPECT_EQ(form->ShownFile, dir / "knight.pkx");

  // While the box is open the form takes no input; Enter closes it.
  Drag(POINT{475, 160}, POINT{480, 157});
  EXPECT_EQ(form->Sprite->hotSpotX, 10);
  platform::InjectKeyTap(DIK_RETURN);
  Run();
  EXPECT_EQ(app.ErrorBox(), nullptr);
  EXPECT_EQ(At(471, 150), kGreen);  // painted again where the box was
  Drag(POINT{475, 160}, POINT{480, 157});
  EXPECT_EQ(form->Sprite->hotSpotX, 5);
}

TEST_F(BrowserForm, ExitFromTheMenuOrItsShortcut) {
  ChooseMenu(1);
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(form->Presenter, nullptr);
  EXPECT_EQ(form->Sprite, nullptr);
  form->FormDestroy();  // harmless again
}

TEST_F(BrowserForm, ExitShortcut) {
  CtrlKey(DIK_Q);
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(form->Presenter, nullptr);
}

TEST(BrowserDepths, TheSceneAtOtherScreenDepths) {
  for (int bpp : {32, 24}) {
    platform::DesktopConfig config;
    config.bpp = bpp;
    Screen screen(config);
    TempDir dir;
    WriteFile(dir / "k.pkx", RunLengthFile({".11", "222", "333"}, 1, 1));
    forms::Application &app = forms::Application::Instance();
    app.Initialize("pkxbrowse");
    TForm1 *form = app.CreateForm<TForm1>();
    form->Show();
    form->DirectoryListBox1->SetDirectory(dir.path());
    form->FileListBox1->SetItemIndex(0);
    form->FileListBox1Click();
    app.ProcessMessages();
    HWND h = form->Handle();
    EXPECT_EQ(ClientPixel(h, 479, 219), kBlue) << bpp;  // see-through: the tile's cross
    EXPECT_EQ(ClientPixel(h, 480, 219), kRed) << bpp;
    EXPECT_EQ(ClientPixel(h, 479, 220), kGreen) << bpp;
    EXPECT_EQ(ClientPixel(h, 481, 221), kBlue) << bpp;  // palette index 3
    EXPECT_EQ(ClientPixel(h, 600, 100), kWhite) << bpp;
    app.Reset();
  }
}

TEST(BrowserStart, APresenterThatCannotStartIsReportedAndTheFormStillWorks) {
  Screen screen;
  TempDir dir;
  WriteFile(dir / "knight.pkx", RunLengthFile({"11", "11"}, 0, 0));
  platform::FailNextCall(platform::DDCall::CreateSurface);  // the primary surface
  forms::Application &app = forms::Application::Instance();
  app.Initialize("pkxbrowse");
  TForm1 *form = app.CreateForm<TForm1>();
  EXPECT_EQ(form->PresenterFailure, 3);
  ASSERT_EQ(app.Errors().size(), 1u);
  app.CloseErrorBox();
  form->Show();
  form->DirectoryListBox1->SetDirectory(dir.path());
  form->FileListBox1->SetItemIndex(0);
  form->FileListBox1Click();
  form->FormPaint();
  EXPECT_EQ(form->ShownFile, dir / "knight.pkx");
}

// The program itself: without a display there is no window to show, and it
// says so instead of ending as if it had run.
// The headless screen, and a stale DISPLAY that SDL cannot open.
TEST(BrowserProgram, WithoutADisplayItSaysSoAndFails) {
  testtools::TempDir runtime;  // no display server's socket in it
  for (const char *backend : {"headless", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(backend ? backend : "a stale DISPLAY");
    testtools::RunOptions options;
    options.cpuSecondsLimit = 20;
    options.environment = testtools::NoDisplayEnvironment(runtime.path());
    options.environment.push_back({"OV_SCREEN_BACKEND", backend ? std::optional<std::string>(backend) : std::nullopt});
    const testtools::ProgramResult r = testtools::RunProgram(PKXBROWSE_PATH, {}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("pkxbrowse: no display"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace browsertest
