// The DirectShow base classes: everything a filter is written against.
#pragma once

#include "windows.h"
#include "wxutil.h"
