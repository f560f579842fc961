// The form's description: its window, controls, menu and the reference
// tile picture held by Image1.
#include <cstring>
#include <vector>

#include "unit1.h"

// Draws into a 24-bit pixel array in memory, then hands it to the bitmap with a matching header.
// The corners must stay black: the form's constructor takes pixel (0, 0) as the tile's colour key.
void MakeReferenceTile(forms::Bitmap *bitmap) {
  // Bitmap rows are padded to a multiple of 4 bytes. At 96 pixels that is 288 bytes, exactly 96 *
  // 3, so no padding arises at this width.
  const int w = kTileWidth, h = kTileHeight, stride = ((w * 24 + 31) / 32) * 4;
  std::vector<BYTE> bits(size_t(stride) * h, 0);  // black
  auto plot = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // Row y = 0 is stored last, at byte 47 * 288 = 13536.
    BYTE *p = bits.data() + size_t(h - 1 - y) * stride + size_t(x) * 3;  // bottom-up rows
    p[0] = 255;                                                          // blue, green, red
    p[1] = 0;
    p[2] = 0;
  };
  for (int x = 0; x < w; ++x) {
    plot(x, h / 2 - 1);
    plot(x, h / 2);
    // The diamond: each column crosses its upper and lower edges.
    const int r = (x * 2 - (w - 1) < 0 ? (w - 1) - x * 2 : x * 2 - (w - 1)) / 4;
    // Column 0 has r = 95 / 4 = 23 and marks rows 23 and 24, the left corner; column 47 has r = 0
    // and marks rows 0, 1, 46 and 47, the top and bottom corners.
    plot(x, r);
    plot(x, r + 1);
    plot(x, h - 1 - r);
    plot(x, h - 2 - r);
  }
  for (int y = 0; y < h; ++y) {
    plot(w / 2 - 1, y);
    plot(w / 2, y);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A positive height declares bottom-up rows, which is the order plot stores them in.
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = DWORD(bits.size());
  bitmap->Assign(&info, bits.data());
}

// Runs at the start of the constructor, while the presenter and images are still null; handlers
// called that early find the null pointers and return.
void TForm1::LoadFormResource() {
  SetCaption("PKXView");
  SetClientSize(739, 450);
  SetFont("MS Sans Serif", -11);
  OnDestroy = [this] { FormDestroy(); };
  OnMouseDown = [this](forms::MouseButton b, int x, int y) { FormMouseDown(b, x, y); };
  OnMouseMove = [this](int x, int y) { FormMouseMove(x, y); };
  OnMouseUp = [this](forms::MouseButton b, int x, int y) { FormMouseUp(b, x, y); };
  OnPaint = [this] { FormPaint(); };

  DriveComboBox1 = Add(std::make_unique<TDriveComboBox>(this, "DriveComboBox1"));
  DriveComboBox1->SetBounds(0, 8, 201, 19);
  DirectoryListBox1 = Add(std::make_unique<TDirectoryListBox>(this, "DirectoryListBox1"));
  DirectoryListBox1->SetBounds(0, 32, 201, 177);
  DirectoryListBox1->SetItemHeight(16);
  FileListBox1 = Add(std::make_unique<TFileListBox>(this, "FileListBox1"));
  FileListBox1->SetBounds(0, 216, 201, 225);
  FileListBox1->SetItemHeight(13);
  FileListBox1->SetMask("*.pkx");
  FileListBox1->OnClick = [this] { FileListBox1Click(); };
  // The lists are linked from drive to folder to file, once both ends of each link exist.
  DirectoryListBox1->SetFileList(FileListBox1);
  DriveComboBox1->SetDirList(DirectoryListBox1);

  Image1 = Add(std::make_unique<TImage>(this, "Image1"));
  Image1->SetBounds(456, 216, kTileWidth, kTileHeight);
  // Never meant to be seen: the constructor copies the tile from this control's canvas.
  Image1->SetVisible(false);
  MakeReferenceTile(Image1->Picture());
  Image1->SetAutoSize(true);

  MainMenu1 = Add(std::make_unique<TMainMenu>(this, "MainMenu1"));
  N1 = MainMenu1->Items()->Add(std::make_unique<forms::MenuItem>("N1", "\xA5\x5C\xAF\xE0"));  // "功能"
  N2 = N1->Add(std::make_unique<forms::MenuItem>("N2", "\xA6\x73\xC0\xC9"));                  // "存檔"
  N2->SetShortCut('S', true);
  N2->OnClick = [this] { N2Click(); };
  N3 = N1->Add(std::make_unique<forms::MenuItem>("N3", "\xC2\xF7\xB6\x7D"));  // "離開"
  N3->SetShortCut('Q', true);
  N3->OnClick = [this] { N3Click(); };
  SetMenu(MainMenu1);

  Handle();
}
