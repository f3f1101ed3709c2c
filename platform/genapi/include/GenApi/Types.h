// Enumerations and list types of the GenApi interface. The numbers of EAccessMode and
// EInterfaceType are public (applications see them unchanged) and must never move.
#pragma once
#include <cstdint>
#include <vector>

#include <GCBase/GCString.h>

namespace GenApi {

using GenICam::gcstring;
using GenICam::gcstring_vector;

enum EAccessMode {
    NI = 0,  // not implemented
    NA = 1,  // not available
    WO = 2,  // write only
    RO = 3,  // read only
    RW = 4,  // read and write
    _UndefinedAccesMode = 5,
    _CycleDetectAccesMode = 6
};

enum EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
};

enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };

enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };

enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7
};

enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };

enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };

enum ENameSpace { Custom = 0, Standard = 1, _UndefinedNameSpace = 2 };

enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3, _UndefinedESlope = 4 };

enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2, _UndefinedEDisplayNotation = 3 };

enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };

// Which links GetChildren/GetParents follow.
enum ELinkType { ctAllDependingNodes = 0, ctAllTerminalNodes = 1, ctReadingChildren = 2, ctWritingChildren = 3 };

struct INode;
struct IValue;
struct IEnumEntry;

typedef std::vector<INode*> NodeList_t;
typedef std::vector<IValue*> FeatureList_t;
typedef std::vector<IEnumEntry*> EnumEntryList_t;
typedef gcstring_vector StringList_t;
typedef std::vector<int64_t> int64_autovector_t;
typedef std::vector<double> double_autovector_t;

// Text forms of the enumerations above, as they appear in the XML.
const char* AccessModeToString(EAccessMode mode);
const char* InterfaceTypeToString(EInterfaceType type);

}  // namespace GenApi
