// A storage source that reaches up: the layering check must name it.
#include "local/management/vxllocaldbmgr.h"
