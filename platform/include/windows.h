// The platform's umbrella header. Each layer of the stand-in adds its header here.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "wingdi.h"
#include "winuser.h"
#include "winreg.h"
#include "mmreg.h"
