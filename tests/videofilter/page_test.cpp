// The property page, driven through its dialog as a user would.
#include <gtest/gtest.h>

#include "harness.h"
#include "video_page.h"

namespace {

// Buttons are addressed by dialog id: 1048 is deinterlace mode 0 and 1049 mode 1, while the
// quality group starts at 1005, so the id minus 1005 is the value. Results of a click are read
// from the filter's settings, not from the page.
TEST(PropertyPage, ButtonsShowAndSetTheFilterSettings) {
  HRESULT hr = S_OK;
  auto *f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  // Both settings are made before Activate, so the dialog opens showing them: 3 selects button
  // 1005 + 3 = 1008.
  f->SetFramesDecoded(3);
  f->SetDeinterlaceMode(0);
  auto *page = static_cast<CVideoDecoderPage *>(CVideoDecoderPage::CreateInstance(nullptr, &hr));
  ASSERT_NE(page, nullptr);
  page->NonDelegatingAddRef();
  IUnknown *object = static_cast<IBaseFilter *>(f);
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  HWND dlg = platform::LastDialog();
  ASSERT_NE(dlg, nullptr);

  EXPECT_EQ(platform::DialogItemText(dlg, -1), "Deinterlace Mode");
  EXPECT_EQ(platform::DialogItemText(dlg, 1048), "Weave");
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1048), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1008), UINT(BST_CHECKED));  // quality from the frames decoded
  EXPECT_FALSE(platform::DialogItemVisible(dlg, 1005));

  EXPECT_TRUE(platform::ClickDialogButton(dlg, 1049));  // "Bob": at once
  EXPECT_EQ(f->Settings().deinterlace_mode.load(), 1u);
  EXPECT_TRUE(platform::ClickDialogButton(dlg, 1048));
  EXPECT_EQ(f->Settings().deinterlace_mode.load(), 0u);

  // The quality buttons are hidden: a click does not reach them, a program's command does.
  EXPECT_FALSE(platform::ClickDialogButton(dlg, 1010));
  // CheckRadioButton moves the mark but sends no notification, so the command follows by hand. The
  // quality becomes 1010 - 1005 = 5.
  CheckRadioButton(dlg, 1005, 1012, 1010);
  platform::SendDialogMessage(dlg, WM_COMMAND, MAKEWPARAM(1010, BN_CLICKED), 0);
  EXPECT_EQ(f->Settings().output_quality.load(), 5u);

  PROPPAGEINFO info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(platform::WideToUtf8(info.pszTitle), "Video Quality");
  CoTaskMemFree(info.pszTitle);
  // The clicks went straight to the filter, so the page has nothing left to apply.
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
  // The dialog goes first, then the page's hold on the filter; dlg must not be used after this.
  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);

  // An object without the control interface.
  IMemAllocator *alloc = nullptr;
  CreateMemoryAllocator(&alloc);
  IUnknown *plain = alloc;
  EXPECT_EQ(page->SetObjects(1, &plain), E_NOINTERFACE);
  EXPECT_EQ(page->OnConnect(nullptr), E_POINTER);
  alloc->Release();
  page->NonDelegatingRelease();
  f->NonDelegatingRelease();
}

}  // namespace
