// Forms and their controls. A control object owns its window, created when
// its form's window is; event handlers are plain function objects that the
// form's description assigns. An exception thrown by a handler is caught
// around the window message that ran it and shown by the application.
#pragma once

#include <forms/bitmap.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace forms {

class Form;

enum class MouseButton { Left, Right, Middle };

// Anything placed on a form: a rectangle in the form's client area.
class Control {
 public:
  virtual ~Control();
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;

  void SetBounds(int left, int top, int width, int height);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  Form *Owner() const { return owner_; }
  const std::string &Name() const { return name_; }

 protected:
  Control(Form *owner, const std::string &name);
  friend class Form;
  // Windowed controls make their window here, once the form has one.
  virtual void CreateWindowOn(HWND parent) { (void)parent; }
  virtual void DestroyOwnWindow() {}
  // Controls without a window of their own paint on the form.
  virtual void PaintOnForm(HDC hdc) { (void)hdc; }
  virtual void BoundsChanged() {}

  Form *owner_;
  std::string name_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
};

// A control with a window of its own; its class is registered on first use.
class WinControl : public Control {
 public:
  ~WinControl() override;
  HWND Handle() const { return handle_; }
  void SetFocus();
  void Invalidate();
  // Paints the control now if it waits to be painted.
  void Update();

 protected:
  WinControl(Form *owner, const std::string &name, const char *className, DWORD style, DWORD exStyle, UINT classStyle);
  void CreateWindowOn(HWND parent) override;
  void DestroyOwnWindow() override;
  void BoundsChanged() override;
  // The control's own message handling; the default is the platform's.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // The client size of the window (the bounds less its border).
  int ClientWidth() const;
  int ClientHeight() const;
  HFONT Font() const;

 private:
  friend LRESULT CALLBACK ControlProc(HWND, UINT, WPARAM, LPARAM);
  const char *className_;
  DWORD style_, exStyle_;
  UINT classStyle_;
  HWND handle_ = nullptr;
};

class MenuItem {
 public:
  MenuItem(const std::string &name, const std::string &caption);
  ~MenuItem();
  MenuItem(const MenuItem &) = delete;
  MenuItem &operator=(const MenuItem &) = delete;

  MenuItem *Add(std::unique_ptr<MenuItem> item);
  // A key with Control, Shift or Alt held (virtual key and MK_ style flags).
  void SetShortCut(int virtualKey, bool control, bool shift = false, bool alt = false);
  void Click();  // runs OnClick

  const std::string &Name() const { return name_; }
  const std::string &Caption() const { return caption_; }
  UINT Command() const { return command_; }
  int Count() const { return int(items_.size()); }
  MenuItem *Item(int i) const { return items_[size_t(i)].get(); }
  // The item (this or below) with this command id or shortcut, or null.
  MenuItem *FindCommand(UINT command);
  MenuItem *FindShortCut(int virtualKey, bool control, bool shift, bool alt);
  // "Ctrl+S" and the like; empty without a shortcut.
  std::string ShortCutText() const;

  std::function<void()> OnClick;

 private:
  std::string name_, caption_;
  UINT command_;
  int key_ = 0;
  bool control_ = false, shift_ = false, alt_ = false;
  std::vector<std::unique_ptr<MenuItem>> items_;
};

// The form's menu bar: its items are the bar's entries.
class TMainMenu : public Control {
 public:
  TMainMenu(Form *owner, const std::string &name);
  ~TMainMenu() override;
  MenuItem *Items() { return &root_; }
  // The bar for the form's window; the window owns it from then on.
  HMENU Build();

 private:
  MenuItem root_;
};

// A picture on the form; when not visible it only holds the picture.
class TImage : public Control {
 public:
  TImage(Form *owner, const std::string &name);
  Bitmap *Picture() { return &picture_; }
  Canvas *GetCanvas() { return picture_.GetCanvas(); }
  // With AutoSize the control takes the picture's size.
  void SetAutoSize(bool on);
  void PictureChanged();

 private:
  void PaintOnForm(HDC hdc) override;
  Bitmap picture_;
  bool autoSize_ = false;
};

// A top-level window with a caption, a fixed border, the system menu and a
// minimize box, an optional menu bar and the controls placed on it.
class Form {
 public:
  Form();
  virtual ~Form();
  Form(const Form &) = delete;
  Form &operator=(const Form &) = delete;

  // Properties that shape the window: set them before it is made.
  void SetClientSize(int width, int height);
  void SetFont(const std::string &face, int height);
  void SetMenu(TMainMenu *menu) { menu_ = menu; }

  // Makes the window and the controls' windows (once); the handle.
  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  HFONT Font() const { return font_; }
  TMainMenu *Menu() const { return menu_; }

  void SetCaption(const std::string &caption);
  std::string Caption() const { return caption_; }
  void Show();
  void Close();  // as the close box: the main form ends the application

  // Takes ownership of a control placed on the form.
  template <typename T>
  T *Add(std::unique_ptr<T> control) {
    T *raw = control.get();
    controls_.push_back(std::move(control));
    if (handle_) controls_.back()->CreateWindowOn(handle_);
    return raw;
  }
  const std::vector<std::unique_ptr<Control>> &Controls() const { return controls_; }

  // Runs OnDestroy (once) and destroys the window and its controls' windows.
  void Destroy();

  std::function<void()> OnDestroy;
  std::function<void()> OnPaint;
  std::function<void(MouseButton, int x, int y)> OnMouseDown;
  std::function<void(int x, int y)> OnMouseMove;
  std::function<void(MouseButton, int x, int y)> OnMouseUp;

  // A control was shown, hidden or given a new picture.
  void ControlChanged(Control *control);
  // Paints the windowed controls again now: other code may have drawn over
  // them (blits clipped only to the client area). The form does it after
  // each of its own and its controls' event handlers.
  void RepaintControls();

  // The menu item a key press selects (with the modifier keys held now),
  // or null; RunShortCut clicks it and tells whether there was one.
  MenuItem *ShortCutFor(int virtualKey);
  bool RunShortCut(int virtualKey);

 private:
  friend LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
  friend class Control;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void PaintClient();

  HWND handle_ = nullptr;
  std::string caption_;
  int clientWidth_ = 0, clientHeight_ = 0;
  HFONT font_ = nullptr;
  TMainMenu *menu_ = nullptr;
  bool destroyed_ = false;
  std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace forms
