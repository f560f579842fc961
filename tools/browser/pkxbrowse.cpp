// pkxbrowse: the PKX browser and hot-spot editor.
#include <forms/forms.h>
#include <platform/screen.h>

#include <cstdio>
#include <cstring>

#include "unit1.h"

int main() {
  // The browser is a window and nothing else: without a screen to show it
  // on there is nothing it can do.
  if (!std::strcmp(platform::ScreenBackendName(), "headless")) {
    std::fprintf(stderr,
                 "pkxbrowse: no display: the browser needs a window (set DISPLAY, or OV_SCREEN_BACKEND=sdl where "
                 "SDL can open one)\n");
    return 1;
  }
  forms::Application &app = forms::Application::Instance();
  try {
    app.Initialize("pkxbrowse");
    Form1 = app.CreateForm<TForm1>();
    app.Run();
  } catch (const std::exception &e) {
    app.ShowException(e);
    app.WaitForErrorBox();
  }
  return 0;
}
