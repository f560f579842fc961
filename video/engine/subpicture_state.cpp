// The process's sub-picture state: everything clear, nothing shown.
#include "subpicture_state.h"

SubpictureState Subpicture;
std::recursive_mutex SubpictureLock;
