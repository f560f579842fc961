// pkxbrowse: the PKX browser and hot-spot editor.
#include <forms/forms.h>

#include "unit1.h"

int main() {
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
