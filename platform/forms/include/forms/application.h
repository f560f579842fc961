// The application object: owns the program's forms, runs the message loop
// (with the menu shortcuts of the active form) and shows the errors that
// event handlers raise in a message box of its own.
#pragma once

#include <forms/controls.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace forms {

class Application {
 public:
  static Application &Instance();

  // Ready to make forms; the title is the error boxes' caption.
  void Initialize(const std::string &title = "");
  const std::string &Title() const { return title_; }

  // Makes a form; the first one made is the main form, whose closing ends
  // the application.
  template <typename T>
  T *CreateForm() {
    auto form = std::make_unique<T>();
    T *raw = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_) mainForm_ = raw;
    return raw;
  }
  Form *MainForm() const { return mainForm_; }

  // Shows the main form and handles messages until the application is
  // terminated or nothing more can arrive; then destroys the forms.
  void Run();
  // Handles every message waiting now; false once the application has been
  // told to end.
  bool ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Destroys every form (their OnDestroy runs) and forgets them.
  void DestroyForms();

  // Shows the error in a box (and on standard error). While a box is open
  // the other windows get no keyboard or mouse input.
  void ShowException(const std::exception &error);
  void ShowError(const std::string &message);
  // The errors shown so far, oldest first, and the box showing the last.
  const std::vector<std::string> &Errors() const { return errors_; }
  HWND ErrorBox() const { return errorBox_; }
  void CloseErrorBox();
  // Handles messages until the error box is closed (or nothing more can
  // arrive).
  void WaitForErrorBox();

  // Forgets everything, for a fresh start in tests.
  void Reset();

 private:
  Application() = default;
  void Handle(MSG &msg);
  bool ShortCut(const MSG &msg);

  std::string title_;
  std::vector<std::unique_ptr<Form>> forms_;
  Form *mainForm_ = nullptr;
  bool terminated_ = false;
  std::vector<std::string> errors_;
  HWND errorBox_ = nullptr;
  friend LRESULT CALLBACK ErrorBoxProc(HWND, UINT, WPARAM, LPARAM);
};

// Text for the screen: file names and messages are UTF-8 on this system,
// the screen's texts Big5; UTF-8 is converted (a character Big5 lacks
// becomes '?'), anything else is taken as Big5 already.
std::string ScreenText(const std::string &text);

}  // namespace forms
