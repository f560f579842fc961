// Multimedia services.
#pragma once

#include "windows.h"
