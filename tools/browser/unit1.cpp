/*
 * Shows one sprite over a reference tile and lets the mouse move its hot spot. The constructor
 * builds the controls, opens the presenter and draws the bare tile. A click in the file list loads
 * an image into Sprite and places it so that SpritePos plus the hot spot is the tile's centre;
 * dragging changes both together, and DrawScene repaints. Saving takes the hot spot from Sprite as
 * it stands.
 */
#include "unit1.h"

#include <image.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "batch_file.h"
#include "cimage.h"

TForm1 *Form1 = nullptr;

namespace {
// "中心點 -> X：%d , Y：%d"
const char kCaptionFormat[] = "\xA4\xA4\xA4\xDF\xC2\x49 -> X\xA1\x47%d , Y\xA1\x47%d";
}  // namespace

TForm1::TForm1() {
  LoadFormResource();
  // LoadFormResource has to come first, as Image1 is created there. Init precedes the images,
  // which are given the presenter's interface and back buffer.
  Presenter = new DirectDraw(Handle());
  PresenterFailure = Presenter->Init();
  Sprite = new DImage(Presenter->GetInterface());
  Tile = new DImage(Presenter->GetInterface());
  BackBuffer = new DImage(Presenter->GetInterface(), Presenter->BackBuffer());
  BackBuffer->Clear(DWORD(-1));
  Tile->Create(kTileWidth, kTileHeight, 0);
  Tile->CopyFromDC(Image1->GetCanvas()->Handle(), kTileWidth, kTileHeight, SRCCOPY);
  // Pixel (0, 0) lies outside the diamond and is black, so with this key only the blue lines are
  // drawn.
  Tile->SetColorKey(Tile->GetPixel(0, 0));
  Tile->BltTo(BackBuffer, kTileLeft, kTileTop, DDBLT_KEYSRC);
  // Without the presenter nothing can be drawn; the lists still work.
  if (PresenterFailure) {
    char text[128];
    std::snprintf(text, sizeof text, "The display could not be opened (start-up step %d failed): nothing can be shown.",
                  PresenterFailure);
    forms::Application::Instance().ShowError(text);
  }
}

TForm1::~TForm1() {
  Destroy();
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

// The images go before the presenter whose interface they were given. Nulling each pointer lets
// N3Click, OnDestroy and the destructor all call this without a second delete, and makes later
// handlers return early.
void TForm1::FormDestroy() {
  delete Tile;
  Tile = nullptr;
  delete BackBuffer;
  BackBuffer = nullptr;
  delete Sprite;
  Sprite = nullptr;
  delete Presenter;
  Presenter = nullptr;
}

void TForm1::FileListBox1Click() {
  if (!Sprite) return;
  const std::string name = FileListBox1->FileName();
  if (name.empty()) return;
  auto image = std::make_unique<CImage>();
  // What the screen cannot show whole is refused before it is read.
  if (Presenter && Presenter->ScreenWidth() > 0 && Presenter->ScreenHeight() > 0)
    image->SetSizeLimit(Presenter->ScreenWidth(), Presenter->ScreenHeight());
  else
    image->SetSizeLimit(kMaxImageSide, kMaxImageSide);
  image->Load(name, 0);
  // An empty image leaves Sprite and ShownFile as they were, so N2Click refuses to save under a
  // newly picked, different name.
  if (!image->Empty()) {
    // A run-length image's own transparent pixels are see-through:
    // CopyToSurface keys them. A raw image (a sheet cut without a key) has
    // none: its top-left pixel's colour, the background it was drawn on, is
    // see-through instead.
    image->CopyToSurface(Sprite, DDSCAPS_SYSTEMMEMORY);
    if (Sprite->surface && !image->RunLength()) Sprite->SetColorKey(Sprite->GetPixel(0, 0));
    ShownFile = Sprite->surface ? name : "";
  }
  image.reset();
  SpritePos = POINT{kCentreX - Sprite->hotSpotX, kCentreY - Sprite->hotSpotY};
  Grab = POINT{0, 0};
  DrawScene();
}

void TForm1::DrawScene() {
  if (!BackBuffer || !Tile || !Sprite || !Presenter) return;
  BackBuffer->Clear(DWORD(-1));
  Tile->BltTo(BackBuffer, kTileLeft, kTileTop, DDBLT_KEYSRC);
  Sprite->BltTo(BackBuffer, SpritePos.x, SpritePos.y, DDBLT_KEYSRC);
  Presenter->Present();
  char caption[128];
  std::snprintf(caption, sizeof caption, kCaptionFormat, Sprite->hotSpotX, Sprite->hotSpotY);
  SetCaption(caption);
}

// A press at (475, 210) on a sprite at (470, 200) stores Grab (5, 10); moving to (485, 215) then
// gives SpritePos (480, 205) and hot spot (0, 15). A second press before the release ends the
// drag.
void TForm1::FormMouseDown(forms::MouseButton, int x, int y) {
  if (!Sprite) return;
  if (SpritePos.x <= x && x <= SpritePos.x + Sprite->width && SpritePos.y <= y && y <= SpritePos.y + Sprite->height) {
    Grab = POINT{x - SpritePos.x, y - SpritePos.y};
    Dragging = !Dragging;
  }
}

void TForm1::FormMouseMove(int x, int y) {
  if (!Dragging || !Sprite) return;
  SpritePos = POINT{x - Grab.x, y - Grab.y};
  Sprite->hotSpotX = kCentreX - SpritePos.x;
  Sprite->hotSpotY = kCentreY - SpritePos.y;
  DrawScene();
}

void TForm1::FormMouseUp(forms::MouseButton, int, int) { Dragging = false; }

// The back buffer still holds the last scene, so it is shown again without redrawing.
void TForm1::FormPaint() {
  if (Presenter) Presenter->Present();
}

void TForm1::N2Click() {
  const std::string path = FileListBox1->FileName();
  if (path.empty()) return;  // no file selected
  if (!Sprite || !Sprite->surface || path != ShownFile)
    throw std::runtime_error("No image of \"" + path + "\" is shown, so there is no hot spot to save for it.");
  BatchFile batch;
  std::string error;
  // Writing is tried only when MakeBatchFile succeeds; the text thrown comes from whichever step
  // failed.
  if (!MakeBatchFile(path, Sprite->width, Sprite->height, Sprite->hotSpotX, Sprite->hotSpotY, &batch, &error) ||
      !WriteBatchFile(batch, &error))
    throw std::runtime_error(error);
}

void TForm1::N3Click() {
  FormDestroy();
  forms::Application::Instance().Terminate();
}
