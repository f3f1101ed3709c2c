#pragma once
#include <GCBase/GCString.h>
#include <GCBase/GCException.h>
