// The browser's one form: the folder and file lists on the left, the
// picked file's first image over the reference tile on the right. The
// image is dragged with the mouse to move its hot spot (shown in the
// caption); Save writes a batch file with a pkxconv2 command line for it.
#pragma once

#include <forms/forms.h>

#include <string>

#include "presenter.h"

class DImage;

using forms::TDirectoryListBox;
using forms::TDriveComboBox;
using forms::TFileListBox;
using forms::TImage;
using forms::TMainMenu;

// Where the reference tile is drawn and the point of it that an image's
// hot spot is placed on.
constexpr int kTileLeft = 432, kTileTop = 196;
constexpr int kTileWidth = 96, kTileHeight = 48;
constexpr int kCentreX = 480, kCentreY = 220;
// The largest image side shown when the screen's size is not known.
constexpr int kMaxImageSide = 4000;

class TForm1 : public forms::Form {
 public:
  TForm1();
  ~TForm1() override;

  TDriveComboBox *DriveComboBox1 = nullptr;
  TDirectoryListBox *DirectoryListBox1 = nullptr;
  TFileListBox *FileListBox1 = nullptr;
  TImage *Image1 = nullptr;
  TMainMenu *MainMenu1 = nullptr;
  forms::MenuItem *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;

  void FormDestroy();
  void FormMouseDown(forms::MouseButton button, int x, int y);
  void FormMouseMove(int x, int y);
  void FormMouseUp(forms::MouseButton button, int x, int y);
  void FormPaint();
  void FileListBox1Click();
  void N2Click();  // save the batch file
  void N3Click();  // exit
  void DrawScene();

  // The presenter and its three images (the sprite carries the shown
  // image's hot spot), where the sprite's top-left lies, where in it the
  // mouse took it, and whether it is being dragged.
  DirectDraw *Presenter = nullptr;
  DImage *Sprite = nullptr;
  DImage *Tile = nullptr;
  DImage *BackBuffer = nullptr;
  POINT SpritePos{kCentreX, kCentreY};
  POINT Grab{0, 0};
  bool Dragging = false;
  // The file whose image the sprite shows.
  std::string ShownFile;
  // 0, or the start-up step of the presenter that failed.
  int PresenterFailure = 0;

 private:
  // Places the controls and the menu as the form's description has them.
  void LoadFormResource();
};

extern TForm1 *Form1;

// The reference tile: on black, the blue outline of an isometric diamond
// with its corners at the middles of the edges, crossed by a horizontal
// and a vertical line through the centre, two pixels thick.
void MakeReferenceTile(forms::Bitmap *bitmap);
