#include "platform/locks.h"
