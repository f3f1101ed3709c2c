#include "DeviceTestSupport.h"
