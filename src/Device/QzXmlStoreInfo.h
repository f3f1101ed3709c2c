// Where a module's XML description lies on its port, parsed from the module's first port URL
// (interfaces and devices alike).
#pragma once

#include <cstdint>

struct XML_STORE_INFO {
    uint32_t nLocation;    // always 0: a local register map, the only kind accepted
    char chFileName[256];  // the URL's file name with its extension
    uint32_t nExtension;   // 0 plain XML (".xml"), 1 zipped XML (".zip")
    uint32_t nAddress;     // register address of the description
    uint32_t nLength;      // its length in bytes; 0 while no URL was parsed
};
static_assert(sizeof(XML_STORE_INFO) == 272, "XML_STORE_INFO layout");

enum : uint32_t { XML_EXTENSION_XML = 0, XML_EXTENSION_ZIP = 1 };

// Parses "Local:<name>.xml|.zip;<address>;<length>[?parameters]" (address and length in
// hexadecimal; "local:" is accepted too). 0 when the record was filled; a refused URL
// leaves the record untouched: 0x80190009 for a null argument, 0x80190020 without the
// prefix, 0x80190003 without an extension behind the prefix. The device layer offers it
// as its static CFGDevice::ParseXmlURL.
uint32_t ParseXmlURL(const char* pcXmlURL, XML_STORE_INFO* pstXmlInfo);
