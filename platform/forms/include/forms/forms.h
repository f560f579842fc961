// The form library: application object, forms, controls, menus, file
// streams and bitmaps.
#pragma once

#include <forms/application.h>
#include <forms/bitmap.h>
#include <forms/controls.h>
#include <forms/filectl.h>
#include <forms/stream.h>
