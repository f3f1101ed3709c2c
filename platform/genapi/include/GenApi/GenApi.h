// Convenience header: the whole GenApi surface of the node-map engine.
#pragma once
#include <GCBase/GCBase.h>
#include <GenApi/Types.h>
#include <GenApi/Lock.h>
#include <GenApi/Interfaces.h>
#include <GenApi/Pointer.h>
#include <GenApi/NodeMapRef.h>
#include <GenApi/FeatureBag.h>
#include <GenApi/Filestream.h>
