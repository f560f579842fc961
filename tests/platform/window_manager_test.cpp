// The window manager: classes and windows, frames, the message queue,
// activation, input turned into messages, painting, menus, trackbars and
// the file dialogs.
#include <commctrl.h>
#include <commdlg.h>
#include <dinput.h>
#include <gtest/gtest.h>
#include <platform/input.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The comma expression runs setenv while the file's globals are initialised, before a test body
// can touch the screen, and then yields 0. The last argument of setenv replaces a value already in
// the environment. SetUp names the constant so that it counts as used.
const int kHeadless = (setenv("OV_SCREEN_BACKEND", "headless", 1), 0);

struct Logged {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Every message that reaches LogProc, for all windows of the test classes, in order of arrival.
// Tests clear it once their setup is done, so that later checks see just the messages they caused.
std::vector<Logged> g_log;
// What LogProc answers to WM_CREATE. Zero lets the creation go on; -1 makes CreateWindowExA fail.
LRESULT g_createResult = 0;
BOOL g_ncCreateResult = TRUE;

// The message is logged before it is handled, so messages that DefWindowProcA sends in turn appear
// after the one that caused them. WM_CLOSE, for example, comes before the WM_DESTROY it leads to.
LRESULT CALLBACK LogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_log.push_back(Logged{hwnd, message, wParam, lParam});
  if (message == WM_CREATE) return g_createResult;
  if (message == WM_NCCREATE && !g_ncCreateResult) return FALSE;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::vector<UINT> MessagesOf(HWND hwnd) {
  std::vector<UINT> m;
  for (const Logged &l : g_log)
    if (l.hwnd == hwnd) m.push_back(l.message);
  return m;
}

bool Saw(HWND hwnd, UINT message) {
  for (const Logged &l : g_log)
    if (l.hwnd == hwnd && l.message == message) return true;
  return false;
}

// Handles messages until none is left and then returns, which GetMessageA could not be used for in
// the same way. TranslateMessage has to come before the dispatch, as it is what turns key presses
// into WM_CHAR. Injected input has no visible effect on a window until this runs.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Rows are pitch bytes apart, which need not equal the width times the pixel size. The framebuffer
// is fetched anew on each call, so no pointer is kept across a reset of the desktop.
platform::Rgb PixelAt(int x, int y) {
  platform::Framebuffer f = platform::DesktopFramebuffer();
  return platform::PixelToRgb(platform::ReadPixel(f.bits + size_t(y) * f.pitch, x, f.layout.bpp), f.layout);
}

// The colour as the 16-bit desktop stores it.
platform::Rgb Stored(platform::Rgb c) {
  // Packing a colour into a pixel drops the low bits that do not fit. Sending the expected colour
  // through the same round trip lets it compare equal to what PixelAt reads.
  platform::PixelLayout l = platform::DesktopFramebuffer().layout;
  return platform::PixelToRgb(platform::RgbToPixel(c, l), l);
}

POINT Centre(const RECT &r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Gives each test an empty desktop, no pending input and one registered class, "Logged", whose
// procedure records its messages.
class WindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kHeadless;
    // The resets come before the registration because a second class of the same name is refused,
    // as FailedCreationsLeaveNoWindow checks. Without them the ASSERT below would fail from the
    // second test on.
    platform::ResetWindowManager();
    platform::ResetDesktop();
    platform::ResetInput();
    g_log.clear();
    g_createResult = 0;
    g_ncCreateResult = TRUE;
    WNDCLASSA wc{};
    wc.lpfnWndProc = LogProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "Logged";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    platform::ResetWindowManager();
    platform::ResetInput();
  }

  // Makes a window of the logging class. The title is fixed, and the creation test relies on its
  // six characters. The result is null when creation fails, so tests that expect a window check it
  // or use it at once.
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, HMENU menu = nullptr) {
    return CreateWindowExA(0, "Logged", "Window", style, x, y, w, h, parent, menu, nullptr, nullptr);
  }
};

TEST_F(WindowManager, CreationSendsItsMessagesInOrder) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200);
  ASSERT_NE(w, nullptr);
  // WM_NCCREATE and WM_CREATE come first since either can still refuse the window. WM_ACTIVATEAPP
  // is in the list because no window was active before; a later window of the same program would
  // not bring it.
  std::vector<UINT> want = {WM_NCCREATE,   WM_CREATE,      WM_SIZE,     WM_MOVE,
                            WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS};
  EXPECT_EQ(MessagesOf(w), want);
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetFocus(), w);
  char text[16];
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 6);
  EXPECT_STREQ(text, "Window");
}

TEST_F(WindowManager, FramesLeaveTheseClientAreas) {
  // A menu template is a flat list: a popup entry is followed directly by its own entries, and
  // MF_END marks the last entry of a level. Here the bar holds "File" alone and that popup holds
  // "Open" alone.
  platform::MenuItemTemplate items[] = {{MF_POPUP | MF_END, 0, "File"}, {MF_END, 1, "Open"}};
  platform::MenuResource menu(nullptr, 7, items, 2);
  struct Case {
    DWORD style;
    bool menu;
    // The sizing frame takes 4 pixels, the caption 19 and the menu bar 19. The client top is thus
    // 4 + 19 = 23 without a menu and 42 with one, and the right edge is 647 - 4 = 643. The fixed
    // caption frame takes 3, which puts the top at 22.
    RECT client;  // on the desktop, for the outer rectangle (0, 0)-(647, 507)
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, true, {4, 42, 643, 503}},
      {WS_OVERLAPPEDWINDOW, false, {4, 23, 643, 503}},
      {WS_POPUP, false, {0, 0, 647, 507}},
      {WS_POPUP | WS_BORDER, false, {1, 1, 646, 506}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, false, {3, 22, 644, 504}},
  };
  for (const Case &c : cases) {
    HWND w = Make(c.style, 0, 0, 647, 507, nullptr, c.menu ? LoadMenuA(nullptr, MAKEINTRESOURCEA(7)) : nullptr);
    ASSERT_NE(w, nullptr);
    RECT client;
    ASSERT_TRUE(platform::ClientRectOnDesktop(w, &client));
    EXPECT_EQ(client.left, c.client.left) << std::hex << c.style;
    EXPECT_EQ(client.top, c.client.top) << std::hex << c.style;
    EXPECT_EQ(client.right, c.client.right) << std::hex << c.style;
    EXPECT_EQ(client.bottom, c.client.bottom) << std::hex << c.style;
    // AdjustWindowRect goes the other way, from client to outer rectangle. Feeding it the measured
    // client area must give back the 647 by 507 window, so the two calculations cannot drift
    // apart.
    RECT outer = client;
    AdjustWindowRect(&outer, c.style, c.menu);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    EXPECT_EQ(outer.right, 647);
    EXPECT_EQ(outer.bottom, 507);
    DestroyWindow(w);
  }
  // A child with a border, placed in its parent's client area.
  HWND parent = Make(WS_OVERLAPPEDWINDOW, 0, 0, 647, 507);
  HWND child = Make(WS_CHILD | WS_VISIBLE | WS_BORDER, 210, 25, 200, 25, parent);
  RECT r;
  GetClientRect(child, &r);
  // The border takes one pixel on each side: 200 - 2 = 198 and 25 - 2 = 23. Client rectangles
  // start at (0, 0), so right and bottom are the width and height.
  EXPECT_EQ(r.right, 198);
  EXPECT_EQ(r.bottom, 23);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  // The sum is the parent's client origin, the child's offset in it and the child's own border:
  // 215 across and 49 down.
  EXPECT_EQ(p.x, 4 + 210 + 1);
  EXPECT_EQ(p.y, 23 + 25 + 1);
  EXPECT_EQ(GetParent(child), parent);
}

TEST_F(WindowManager, FailedCreationsLeaveNoWindow) {
  // Two of the failures below happen after the window procedure has already been called, so the
  // count shows that half-made windows are released too.
  int before = platform::LiveWindowCount();
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 1407u);
  EXPECT_EQ(Make(WS_CHILD, 0, 0, 10, 10, nullptr), nullptr) << "a child needs a parent";
  g_createResult = -1;
  EXPECT_EQ(Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10), nullptr);
  // Back to zero, so that the next failure can come from WM_NCCREATE alone.
  g_createResult = 0;
  g_ncCreateResult = FALSE;
  EXPECT_EQ(Make(WS_POPUP, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(platform::LiveWindowCount(), before);
  WNDCLASSA again{};
  again.lpfnWndProc = LogProc;
  again.lpszClassName = "logged";  // names compare without case
  EXPECT_EQ(RegisterClassA(&again), 0);
}

TEST_F(WindowManager, QueueGivesPostedThenQuitThenPaint) {
  // Neither window is created visible. Only a is shown later, so only a ever has painting due, and
  // every WM_PAINT below must name it.
  HWND a = Make(WS_POPUP, 0, 0, 50, 50);
  HWND b = Make(WS_POPUP, 60, 0, 50, 50);
  ShowWindow(a, SW_SHOW);
  PostMessageA(b, WM_USER + 2, 0, 0);
  PostMessageA(a, WM_USER + 1, 7, 8);
  // The quit request is made before any message is read, yet it is handed out after both posted
  // messages.
  PostQuitMessage(3);
  MSG msg;
  // PM_NOREMOVE leaves the message in the queue, which is why the same one is read again after b's
  // message.
  ASSERT_TRUE(PeekMessageA(&msg, a, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 1)) << "a window filter skips the others' messages";
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 2));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0)) << "the quit message";
  EXPECT_EQ(msg.wParam, 3u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_PAINT)) << "painting stays due until the window is validated";
    EXPECT_EQ(msg.hwnd, a);
  }
  ValidateRect(a, nullptr);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // With nothing queued and no one to send anything, GetMessage ends the
  // program's loop.
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
}

TEST_F(WindowManager, DestroyingAWindowTakesItsChildrenAndMessages) {
  HWND parent = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, parent);
  PostMessageA(parent, WM_USER, 0, 0);
  g_log.clear();
  // Sent straight to the procedure and not queued, so the posted WM_USER is still waiting when the
  // window is destroyed.
  SendMessageA(parent, WM_CLOSE, 0, 0);  // the default handling destroys it
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // Collects only the two destruction messages. WM_DESTROY runs from the parent down, while the
  // children still exist, and WM_NCDESTROY runs from the child up.
  std::vector<std::pair<HWND, UINT>> order;
  for (const Logged &l : g_log)
    if (l.message == WM_DESTROY || l.message == WM_NCDESTROY) order.push_back({l.hwnd, l.message});
  std::vector<std::pair<HWND, UINT>> want = {
      {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, want);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) << "its posted messages went with it";
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WindowManager, HidingTheActiveWindowActivatesTheNextOne) {
  HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  // Created visible, so it takes the activation from a. When it is hidden, a is the one visible
  // window left to take over.
  HWND b = Make(WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768);
  EXPECT_EQ(GetActiveWindow(), b);
  g_log.clear();
  ShowWindow(b, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(b));
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  EXPECT_TRUE(Saw(b, WM_SHOWWINDOW));
  EXPECT_TRUE(Saw(a, WM_ACTIVATE));
  EXPECT_FALSE(Saw(a, WM_ACTIVATEAPP)) << "the program stayed the active one";
  // With a gone only the hidden b remains. It cannot be activated, so the program loses its active
  // state, and b is told so by WM_ACTIVATEAPP.
  DestroyWindow(a);
  EXPECT_EQ(GetActiveWindow(), nullptr) << "a hidden window is not activated";
  EXPECT_TRUE(Saw(b, WM_ACTIVATEAPP));
}

TEST_F(WindowManager, KeysGoToTheFocusWindowAsTheyWereWhenRead) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  g_log.clear();
  platform::InjectKey(DIK_LSHIFT, true);
  platform::InjectKeyTap(DIK_A);
  platform::InjectKey(DIK_LSHIFT, false);
  platform::InjectKeyTap(DIK_B);
  platform::InjectKeyTap(DIK_RIGHT);
  // Every key was queued before any was read: the shift state that turns
  // "a" into "A" is the one the messages carry, not the keyboard's now.
  Pump();
  std::string chars;
  for (const Logged &l : g_log) {
    if (l.message == WM_CHAR) chars += char(l.wParam);
    if (l.message == WM_KEYDOWN && l.wParam == 'A') {
      // In a key message's lParam, bits 0-15 hold the repeat count, bits 16-23 the scan code, bit
      // 24 the extended flag and bit 31 is set on release.
      EXPECT_EQ((l.lParam >> 16) & 0xFF, DIK_A);
      EXPECT_EQ(l.lParam & 0xFFFF, 1);
    }
    if (l.message == WM_KEYUP && l.wParam == VK_RIGHT) {
      EXPECT_TRUE(l.lParam & (1 << 24)) << "an extended key";
      EXPECT_TRUE(l.lParam & (1u << 31));
    }
  }
  EXPECT_EQ(chars, "Ab");
  // Alt+F4 closes the window.
  platform::InjectKey(DIK_LMENU, true);
  platform::InjectKeyTap(DIK_F4);
  platform::InjectKey(DIK_LMENU, false);
  Pump();
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowManager, MouseMessagesFollowTheCursor) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  RECT client;
  platform::ClientRectOnDesktop(w, &client);
  g_log.clear();
  // Nothing comes between these two moves, so they are read as one message that carries the later
  // position, (10, 7).
  platform::InjectMouseMoveTo(client.left + 5, client.top + 6);
  platform::InjectMouseMoveTo(client.left + 10, client.top + 7);
  platform::InjectMouseButton(0, true);
  platform::InjectMouseButton(0, false);
  platform::InjectMouseMoveTo(client.left + 20, client.top - 10);  // over the caption
  platform::InjectMouseButton(0, true);
  platform::InjectMouseButton(0, false);
  Pump();
  // With the capture set, a point outside the client area still arrives as WM_MOUSEMOVE in client
  // coordinates. Pumping before and after keeps the earlier events out of the capture and this
  // move inside it.
  SetCapture(w);
  platform::InjectMouseMoveTo(client.left - 3, client.top + 1);
  Pump();
  ReleaseCapture();
  std::vector<Logged> mouse;
  // Keeps client and non-client mouse messages and leaves out the rest. The seven expected are
  // three in the client area, three over the caption and the captured move.
  for (const Logged &l : g_log)
    if ((l.message >= WM_MOUSEFIRST && l.message <= WM_MOUSELAST) ||
        (l.message >= WM_NCMOUSEMOVE && l.message <= WM_NCRBUTTONUP))
      mouse.push_back(l);
  ASSERT_EQ(mouse.size(), 7u);
  EXPECT_EQ(mouse[0].message, UINT(WM_MOUSEMOVE)) << "consecutive moves merge";
  EXPECT_EQ(mouse[0].lParam, MAKELPARAM(10, 7));
  EXPECT_EQ(mouse[1].message, UINT(WM_LBUTTONDOWN));
  EXPECT_EQ(mouse[1].wParam, WPARAM(MK_LBUTTON));
  EXPECT_EQ(mouse[2].message, UINT(WM_LBUTTONUP));
  EXPECT_EQ(mouse[3].message, UINT(WM_NCMOUSEMOVE));
  EXPECT_EQ(mouse[3].wParam, WPARAM(HTCAPTION));
  EXPECT_EQ(mouse[4].message, UINT(WM_NCLBUTTONDOWN));
  EXPECT_EQ(mouse[5].message, UINT(WM_NCLBUTTONUP));
  EXPECT_EQ(mouse[6].message, UINT(WM_MOUSEMOVE));
  // The coordinate is a signed 16-bit value, so -3 reads as 65536 - 3 = 65533 through LOWORD. Code
  // that needs the position must sign-extend it.
  EXPECT_EQ(LOWORD(mouse[6].lParam), 65533) << "a captured move left of the window";
  // The caption's close box closes it.
  RECT box;
  ASSERT_TRUE(platform::CloseBoxRect(w, &box));
  POINT c = Centre(box);
  platform::InjectClick(c.x, c.y);
  Pump();
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowManager, PaintsFramesCaptionsAndClients) {
  platform::MenuItemTemplate items[] = {{MF_POPUP | MF_END, 0, "File"}, {MF_END, 1, "Open"}};
  platform::MenuResource menu(nullptr, 9, items, 2);
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, LoadMenuA(nullptr, MAKEINTRESOURCEA(9)));
  // Painting happens as WM_PAINT is handled, so the pixels are checked only after the queue has
  // been emptied. With the menu the client area starts at (4, 42), which puts (250, 30) in the
  // bar.
  Pump();
  EXPECT_EQ(PixelAt(100, 10), Stored({0, 0, 128})) << "the active caption";
  EXPECT_EQ(PixelAt(250, 30), Stored({192, 192, 192})) << "the menu bar";
  EXPECT_EQ(PixelAt(150, 120), Stored({255, 255, 255})) << "the client erased with the class brush";
  EXPECT_EQ(PixelAt(500, 500), Stored({0, 128, 128})) << "the desktop";
  ShowWindow(w, SW_HIDE);
  // No Pump comes between hiding the window and this check, so the desktop has to be restored
  // within ShowWindow itself.
  EXPECT_EQ(PixelAt(150, 120), Stored({0, 128, 128}));
}

TEST_F(WindowManager, MenusComeFromResources) {
  // The levels are nested by position. "New", the separator and "Save" belong to "File", as "Save"
  // carries MF_END; "Help" then ends the bar, and "About" is its popup's one entry.
  platform::MenuItemTemplate items[] = {
      {MF_POPUP, 0, "File"},          {0, 10, "New"},
      {MF_SEPARATOR, 0, nullptr},     {MF_END | MF_GRAYED, 11, "Save"},
      {MF_POPUP | MF_END, 0, "Help"}, {MF_END, 20, "About"},
  };
  HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t(0x1234000));
  platform::MenuResource resource(module, 300, items, 6);
  EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(301)), nullptr);
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(300)), nullptr) << "menus belong to their module";
  HMENU bar = LoadMenuA(module, MAKEINTRESOURCEA(300));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 0), 10u);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  // A lookup by command also searches the popups, since item 11 sits under "File" and not on the
  // bar. A lookup by position stays in the menu it is given.
  EXPECT_EQ(GetMenuState(bar, 11, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
  char text[16];
  EXPECT_EQ(GetMenuStringA(bar, 20, text, sizeof text, MF_BYCOMMAND), 5);
  EXPECT_STREQ(text, "About");
  EXPECT_EQ(GetMenuStringA(bar, 1, text, sizeof text, MF_BYPOSITION), 4);
  EXPECT_STREQ(text, "Help");
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(file), -1) << "its popups went with it";
}

// Runs one input script against a window with a two-popup menu bar and
// returns the command it chose (0 for none).
class MenuScripts : public WindowManager {
 protected:
  void SetUp() override {
    WindowManager::SetUp();
    // Has to exist before the window does: CreateWindowExA gets no menu handle below, so the menu
    // is loaded through the class's lpszMenuName, 400.
    resource_ = std::make_unique<platform::MenuResource>(nullptr, 400, items_, 7);
    WNDCLASSA wc{};
    wc.lpfnWndProc = LogProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = MAKEINTRESOURCEA(400);
    wc.lpszClassName = "WithMenu";
    RegisterClassA(&wc);
    w_ = CreateWindowExA(0, "WithMenu", "Menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr, nullptr,
                         nullptr, nullptr);
    // Handles the messages of creation and the first painting, so that the log starts empty and
    // the pixels under the popups are already drawn.
    Pump();
    g_log.clear();
  }

 public:
  // Public because the scripts in WaysOutWithoutACommand call through a MenuScripts pointer, which
  // protected access from the test's derived class does not allow. The click is only queued; it
  // takes effect in Chosen.
  void ClickBar(int index) {
    RECT r;
    ASSERT_TRUE(platform::MenuBarItemRect(w_, index, &r));
    POINT c = Centre(r);
    platform::InjectClick(c.x, c.y);
  }
  // The rectangle is asked for while the popup is still closed, as the click that opens it has not
  // been read yet. Item positions count separators.
  void ClickItem(int bar, int item) {
    RECT r;
    ASSERT_TRUE(platform::MenuPopupItemRect(w_, bar, item, &r));
    POINT c = Centre(r);
    platform::InjectClick(c.x, c.y);
  }

 protected:
  // Plays the queued input and returns the id of the last WM_COMMAND in the log. Zero can stand
  // for no choice because no selectable item in items_ has that id.
  UINT Chosen() {
    Pump();
    UINT id = 0;
    for (const Logged &l : g_log)
      if (l.message == WM_COMMAND) id = LOWORD(l.wParam);
    return id;
  }

  platform::MenuItemTemplate items_[7] = {
      {MF_POPUP, 0, "File"},   {0, 10, "New"},       {MF_SEPARATOR, 0, nullptr},
      {MF_GRAYED, 11, "Save"}, {MF_END, 12, "Quit"}, {MF_POPUP | MF_END, 0, "Help"},
      {MF_END, 20, "About"},
  };
  std::unique_ptr<platform::MenuResource> resource_;
  HWND w_ = nullptr;
};

TEST_F(MenuScripts, ClickingAnItem) {
  ClickBar(0);
  // Position 3 is "Quit": "New" is 0, the separator 1 and "Save" 2.
  ClickItem(0, 3);
  EXPECT_EQ(Chosen(), 12u);
}

TEST_F(MenuScripts, ClickingTheNextBarItemSwitchesPopups) {
  ClickBar(0);
  ClickBar(1);
  ClickItem(1, 0);
  EXPECT_EQ(Chosen(), 20u);
}

TEST_F(MenuScripts, KeyboardChoosesSkippingSeparatorsAndGreyItems) {
  ClickBar(0);
  // The first Down lights "New". The second passes over the separator and the grey "Save" to
  // "Quit", which Return chooses.
  for (int key : {DIK_DOWN, DIK_DOWN, DIK_RETURN}) platform::InjectKeyTap(key);
  EXPECT_EQ(Chosen(), 12u);
  g_log.clear();
  platform::InjectKeyTap(DIK_F10);
  for (int key : {DIK_RIGHT, DIK_RETURN}) platform::InjectKeyTap(key);
  EXPECT_EQ(Chosen(), 20u) << "F10 opens the first popup; Right moves to the next, its first item lit";
}

TEST_F(MenuScripts, WaysOutWithoutACommand) {
  struct Script {
    const char *name;
    std::function<void(MenuScripts *)> run;
  } scripts[] = {
      {"escape", [](MenuScripts *) { platform::InjectKeyTap(DIK_ESCAPE); }},
      {"grey item", [](MenuScripts *t) { t->ClickItem(0, 2); }},
      {"click outside", [](MenuScripts *) { platform::InjectClick(900, 700); }},
      {"bar item again", [](MenuScripts *t) { t->ClickBar(0); }},
  };
  RECT popup;
  platform::MenuPopupItemRect(w_, 0, 0, &popup);
  // Sampled while every popup is closed, at a point the "File" popup will cover. Each script must
  // bring this same colour back.
  platform::Rgb under = PixelAt(popup.left + 30, popup.top + 5);
  for (const Script &s : scripts) {
    g_log.clear();
    ClickBar(0);
    s.run(this);
    EXPECT_EQ(Chosen(), 0u) << s.name;
    EXPECT_FALSE(platform::MenuIsOpen());
    EXPECT_EQ(PixelAt(popup.left + 30, popup.top + 5), under) << s.name << ": what the popup covered is back";
  }
}

TEST_F(WindowManager, TrackbarReportsDragsClicksAndKeys) {
  HWND parent = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 647, 507);
  HWND bar = CreateWindowExA(0, TRACKBAR_CLASSA, "R", WS_CHILD | WS_VISIBLE | WS_BORDER | TBS_AUTOTICKS, 0, 0, 200, 25,
                             parent, nullptr, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0), 100) << "the default range";
  SendMessageA(bar, TBM_SETRANGE, TRUE, MAKELONG(0, 255));
  SendMessageA(bar, TBM_SETPOS, TRUE, 300);
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 255) << "positions are kept in the range";
  SendMessageA(bar, TBM_SETPOS, TRUE, 0);
  Pump();
  g_log.clear();

  // Finds the desktop point that stands for a position on the trackbar. It uses EXPECT_TRUE
  // because the ASSERT macros need a function that returns nothing.
  auto at = [&](int pos) {
    POINT p;
    EXPECT_TRUE(platform::TrackbarPointFor(bar, pos, &p));
    return p;
  };
  POINT p = at(0);
  platform::InjectMouseMoveTo(p.x, p.y);
  platform::InjectMouseButton(0, true);
  p = at(100);
  platform::InjectMouseMoveTo(p.x, p.y);
  Pump();  // moves read together would merge into one
  p = at(255);
  platform::InjectMouseMoveTo(p.x + 30, p.y);  // past the end
  platform::InjectMouseButton(0, false);
  Pump();
  p = at(0);
  platform::InjectClick(p.x, p.y);  // beside the thumb, now at the right end
  platform::InjectKeyTap(DIK_RIGHT);
  platform::InjectKeyTap(DIK_HOME);
  Pump();
  std::vector<int> codes;
  std::vector<int> carried;
  for (const Logged &l : g_log)
    if (l.message == WM_HSCROLL) {
      EXPECT_EQ(reinterpret_cast<HWND>(l.lParam), bar);
      codes.push_back(LOWORD(l.wParam));
      carried.push_back(HIWORD(l.wParam));
    }
  // The drag gives two THUMBTRACK codes, at 100 and 255, then THUMBPOSITION and ENDTRACK on
  // release. The click left of the thumb gives PAGEUP, Right gives LINEDOWN and Home gives TOP,
  // each followed by its own ENDTRACK.
  std::vector<int> wantCodes = {TB_THUMBTRACK, TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK, TB_PAGEUP,
                                TB_ENDTRACK,   TB_LINEDOWN,   TB_ENDTRACK,      TB_TOP,      TB_ENDTRACK};
  EXPECT_EQ(codes, wantCodes);
  // The high word of wParam carries the position for the thumb codes. The pointer was released 30
  // pixels past the end, and the reported value still stops at 255.
  EXPECT_EQ(carried[0], 100);
  EXPECT_EQ(carried[1], 255);
  EXPECT_EQ(carried[2], 255);
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(GetFocus(), bar) << "a click gives the trackbar the focus";
}

// Adds a temporary folder with two files and a subfolder, an owner window, and a filled-in
// OPENFILENAMEA that tests alter to make a call fail.
class FileDialogs : public WindowManager {
 protected:
  void SetUp() override {
    WindowManager::SetUp();
    dir_ = std::make_unique<testtools::TempDir>();
    Touch("a.pkx");
    Touch("b.txt");
    mkdir(dir_->File("sub").c_str(), 0755);
    Touch("sub/c.PKX");
    owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 647, 507);
    std::memset(path_, 0, sizeof path_);
    std::memset(&ofn_, 0, sizeof ofn_);
    ofn_.lStructSize = sizeof ofn_;
    ofn_.hwndOwner = owner_;
    // Pairs of label and pattern, each ended by a zero byte. The zero that closes the literal
    // follows the last one and ends the whole list.
    ofn_.lpstrFilter = "Sheets\0*.pkx\0Everything\0*.*\0";
    ofn_.lpstrFile = path_;
    ofn_.nMaxFile = MAX_PATH;
    // Points into the string held by dir_, so the folder object must live as long as ofn_ is in
    // use.
    ofn_.lpstrInitialDir = dirPath();
    ofn_.Flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  }
  void TearDown() override {
    // The interactive switch and the queued answers belong to the platform and not to the fixture,
    // so they would carry over into the next test if they were not reset here.
    platform::UseInteractiveFileDialogs(false);
    platform::ClearFileDialogAnswers();
    WindowManager::TearDown();
  }
  void Touch(const std::string &name) {
    FILE *f = std::fopen(dir_->File(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const char *dirPath() const { return dir_->path().c_str(); }

 public:
  // Queues a tap for each character. Scan codes run in keyboard order, so a letter's place in its
  // row is added to the row's first code: 'e' is DIK_Q + 2. It handles lower-case letters and the
  // full stop; anything else stops the typing with a failure.
  void Type(const std::string &text) {
    for (char c : text) {
      static const std::string row1 = "qwertyuiop", row2 = "asdfghjkl", row3 = "zxcvbnm";
      int scan = 0;
      if (row1.find(c) != std::string::npos)
        scan = DIK_Q + int(row1.find(c));
      else if (row2.find(c) != std::string::npos)
        scan = DIK_A + int(row2.find(c));
      else if (row3.find(c) != std::string::npos)
        scan = DIK_Z + int(row3.find(c));
      else if (c == '.')
        scan = DIK_PERIOD;
      ASSERT_NE(scan, 0) << c;
      platform::InjectKeyTap(scan);
    }
  }

 protected:
  std::unique_ptr<testtools::TempDir> dir_;
  HWND owner_ = nullptr;
  char path_[MAX_PATH];
  OPENFILENAMEA ofn_;
};

TEST_F(FileDialogs, QueuedAnswers) {
  std::string a = dir_->File("a.pkx");
  platform::QueueFileDialogAnswer(a);
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(path_), a);
  // nFileOffset is the index in the path where the file name starts, and nFileExtension is the
  // index just after the dot.
  EXPECT_EQ(std::string(path_ + ofn_.nFileOffset), "a.pkx");
  EXPECT_EQ(std::string(path_ + ofn_.nFileExtension), "pkx");
  platform::FileDialogRequest r = platform::LastFileDialog();
  // The zero bytes become bars, and "*.*" is passed on as "*", so that it also matches names
  // without a dot.
  EXPECT_EQ(r.filter, "Sheets|*.pkx|Everything|*");
  EXPECT_EQ(r.owner, owner_);
  EXPECT_FALSE(r.save);

  // A relative answer is taken from the current directory.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dirPath()), 0);
  platform::QueueFileDialogAnswer("sub/c.PKX");
  BOOL ok = GetOpenFileNameA(&ofn_);
  // The old folder is restored before the result is checked. Otherwise a failed check would leave
  // the whole test program in the temporary folder.
  ASSERT_EQ(chdir(here), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(path_), dir_->File("sub/c.PKX"));
}

TEST_F(FileDialogs, RefusedAnswers) {
  struct Case {
    const char *name;
    std::string answer;  // empty: a cancel
    bool save;
    DWORD maxFile;
    DWORD error;
    bool message;
  } cases[] = {
      {"cancel", "", false, MAX_PATH, 0, false},
      {"missing file", dir_->File("nope.pkx"), false, MAX_PATH, 0, true},
      {"a folder", dir_->File("sub"), false, MAX_PATH, 0, true},
      {"missing folder", dir_->File("none/x.pkx"), true, MAX_PATH, 0, true},
      {"buffer too small", dir_->File("a.pkx"), false, 8, FNERR_BUFFERTOOSMALL, true},
  };
  for (const Case &c : cases) {
    // A known text in the buffer shows that a refused or cancelled dialog writes nothing to it.
    std::strcpy(path_, "keep");
    // Eight bytes cannot hold the full path that ends in "a.pkx", so that case must report the
    // size error instead of cutting the path short.
    ofn_.nMaxFile = c.maxFile;
    if (c.answer.empty())
      platform::QueueFileDialogCancel();
    else
      platform::QueueFileDialogAnswer(c.answer);
    testing::internal::CaptureStderr();
    BOOL ok = c.save ? GetSaveFileNameA(&ofn_) : GetOpenFileNameA(&ofn_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.name;
    EXPECT_EQ(!err.empty(), c.message) << c.name << ": " << err;
    EXPECT_STREQ(path_, "keep") << c.name;
  }
  // No answer and no one to ask on the headless screen.
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  // Any value other than the structure's size will do; it must be refused even though a valid
  // answer is waiting.
  ofn_.lStructSize = 12;
  platform::QueueFileDialogAnswer(dir_->File("a.pkx"));
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));
  // A new name in an existing folder can be saved to.
  ofn_.lStructSize = sizeof ofn_;
  ofn_.nMaxFile = MAX_PATH;
  // Drops whatever answer the refused call may have left, so that the next one queued is the one
  // used.
  platform::ClearFileDialogAnswers();
  platform::QueueFileDialogAnswer(dir_->File("new.pkx"));
  // Saving accepts a name that does not exist yet, even with OFN_FILEMUSTEXIST set in the flags.
  EXPECT_TRUE(GetSaveFileNameA(&ofn_));
}

TEST_F(FileDialogs, TheDialogBoxTakesTypedNamesAndTheList) {
  platform::UseInteractiveFileDialogs(true);
  struct Case {
    const char *name;
    std::function<void(FileDialogs *)> input;
    std::string picked;  // empty: cancelled
  } cases[] = {
      {"typed folder then name",
       [](FileDialogs *t) {
         t->Type("sub");
         platform::InjectKeyTap(DIK_RETURN);
         t->Type("c.pkx");
         platform::InjectKeyTap(DIK_RETURN);
       },
       "sub/c.PKX"},  // typed names are found whatever their case
      {"the list: .., [sub], a.pkx (b.txt filtered out)",
       [](FileDialogs *) {
         for (int k : {DIK_DOWN, DIK_DOWN, DIK_DOWN, DIK_RETURN}) platform::InjectKeyTap(k);
       },
       "a.pkx"},
      {"escape", [](FileDialogs *) { platform::InjectKeyTap(DIK_ESCAPE); }, ""},
      {"a missing name keeps the dialog open until the input runs out",
       [](FileDialogs *t) {
         t->Type("zz.pkx");
         platform::InjectKeyTap(DIK_RETURN);
       },
       ""},
  };
  platform::Framebuffer f = platform::DesktopFramebuffer();
  // A copy of every byte of the screen, row padding included, as the dialogs draw into the memory
  // that f.bits points to.
  std::vector<BYTE> before(f.bits, f.bits + size_t(f.pitch) * f.height);
  for (const Case &c : cases) {
    // All the keys are queued before the call, because GetOpenFileNameA returns only once the
    // dialog has closed. The dialog reads them itself, and with none left it ends as cancelled.
    c.input(this);
    BOOL ok = GetOpenFileNameA(&ofn_);
    EXPECT_EQ(ok != FALSE, !c.picked.empty()) << c.name;
    if (ok) {
      EXPECT_EQ(std::string(path_), dir_->File(c.picked)) << c.name;
    }
    MSG msg;
    // Removes key messages still queued after the dialog closed, so that the next case starts with
    // its own input alone.
    while (PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
  }
  f = platform::DesktopFramebuffer();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), f.bits)) << "the dialog leaves the desktop as it found it";
}

}  // namespace
