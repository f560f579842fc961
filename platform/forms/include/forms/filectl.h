// List and combo boxes, and the three controls that browse the file
// system: a list of the folders on the way to the current one and inside
// it, a list of the files in it that match a mask, and a box choosing the
// place to start from (the file system's root or the home folder).
#pragma once

#include <forms/controls.h>

#include <string>
#include <vector>

namespace forms {

// A single-selection list of text items with a vertical scroll bar when
// they do not fit. A click on an item, or moving the selection with the
// keys, selects it and runs OnClick; a double click runs OnDblClick.
class ListBox : public WinControl {
 public:
  ListBox(Form *owner, const std::string &name);

  void SetItemHeight(int height);
  int ItemHeight() const { return itemHeight_; }
  int Count() const { return int(items_.size()); }
  const std::string &Item(int i) const { return items_[size_t(i)].text; }
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);  // -1 for none; runs no handler
  int TopIndex() const { return topIndex_; }
  int VisibleItems() const;
  // The client rectangle of item i as the list shows it now (it may lie
  // outside the client area).
  RECT ItemRect(int i) const;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

 protected:
  struct Entry {
    std::string text;
    int indent = 0;  // glyph steps
    int glyph = 0;   // 0 none, 1 open folder, 2 closed folder
  };
  void SetItems(std::vector<Entry> items);
  virtual void Click();
  virtual void DblClick();
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint(HDC hdc);
  bool HasScrollBar() const;
  void ScrollTo(int top);
  void SelectFromKey(int index);
  int IndexAt(int y) const;
  void TrackThumb(int y);

  std::vector<Entry> items_;
  int itemHeight_ = 13;
  int itemIndex_ = -1;
  int topIndex_ = 0;
  int thumbGrab_ = -1;  // where the scroll thumb was taken, while dragging it
};

class TDriveComboBox;

class TFileListBox : public ListBox {
 public:
  TFileListBox(Form *owner, const std::string &name);
  void SetMask(const std::string &mask);
  const std::string &Mask() const { return mask_; }
  void SetDirectory(const std::string &directory);
  const std::string &Directory() const { return directory_; }
  // The selected file with its full path; empty when none is selected.
  std::string FileName() const;
  // Reads the folder again.
  void Update();

 private:
  std::string mask_ = "*";
  std::string directory_;
  std::vector<std::string> names_;  // file names as the file system has them
};

class TDirectoryListBox : public ListBox {
 public:
  TDirectoryListBox(Form *owner, const std::string &name);
  void SetFileList(TFileListBox *list);
  // Makes the folder the current one; false (nothing changed) when it
  // cannot be listed.
  bool SetDirectory(const std::string &directory);
  const std::string &Directory() const { return directory_; }
  // Runs whenever the current folder changes.
  std::function<void()> OnChange;

 private:
  void DblClick() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OpenSelected();

  friend class TDriveComboBox;
  std::string directory_;
  std::vector<std::string> paths_;  // the folder each item stands for
  TFileListBox *fileList_ = nullptr;
  TDriveComboBox *combo_ = nullptr;
  int lastError_ = 0;  // why the last SetDirectory failed
};

class TDriveComboBox : public WinControl {
 public:
  TDriveComboBox(Form *owner, const std::string &name);
  ~TDriveComboBox() override;
  void SetDirList(TDirectoryListBox *list);
  // The places to start from, and the one holding the current folder.
  const std::vector<std::string> &Drives() const { return drives_; }
  int ItemIndex() const { return itemIndex_; }
  // Chooses a place: the folder list moves there.
  void SetItemIndex(int index);
  void DirectoryChanged(const std::string &directory);
  bool DroppedDown() const { return dropDown_ != nullptr; }
  void SetDroppedDown(bool down);
  // The desktop rectangle of item i of the open drop-down list.
  RECT DropDownItemRect(int i) const;

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC hdc);
  friend LRESULT CALLBACK DropDownProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT DropDownMessage(UINT message, WPARAM wParam, LPARAM lParam);

  std::vector<std::string> drives_;
  int itemIndex_ = -1;
  TDirectoryListBox *dirList_ = nullptr;
  HWND dropDown_ = nullptr;
  int hot_ = -1;  // the item under the mouse in the drop-down list
};

}  // namespace forms
