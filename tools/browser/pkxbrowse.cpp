// pkxbrowse: the PKX browser and hot-spot editor.
#include <forms/forms.h>
#include <platform/screen.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"

#include "unit1.h"

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: pkxbrowse\n";
  if (cli::Answered(argc, argv, "pkxbrowse", kUsage,
                    "The PKX browser, started in a folder of PKX files: shows the first image of the file clicked\n"
                    "over a reference tile; drag it to move its hot spot, Ctrl+S writes NAME.bat beside the file,\n"
                    "Ctrl+Q quits. It needs a display.\n"))
    return 0;
  if (argc > 1) return cli::UsageError("pkxbrowse", kUsage, std::string("unexpected argument ") + argv[1]);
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
