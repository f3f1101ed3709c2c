/* Starts the library, refreshes the interface list of every transport type and
 * prints each capture card with its identifying data. Written in C to show that
 * the public header serves C programs as it stands. */
#include <stdio.h>

#include "QZFGControl.h"

static const char* TypeName(uint32_t t) {
    switch (t) {
        case QZFG_TLAYER_GEV: return "GigE Vision";
        case QZFG_TLAYER_CML: return "Camera Link";
        case QZFG_TLAYER_CXP: return "CoaXPress";
        case QZFG_TLAYER_XOF: return "X over Fiber";
        default: return "unknown";
    }
}

int main(void) {
    printf("QZFGControl %s\n", QZ_FG_GetSDKVersion());
    uint32_t rc = QZ_FG_Initialize();
    if (rc != QZ_FG_OK) {
        fprintf(stderr, "QZ_FG_Initialize failed: 0x%08X\n", rc);
        return 1;
    }
    bool changed = false;
    rc = QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, &changed);
    if (rc != QZ_FG_OK) {
        fprintf(stderr, "QZ_FG_UpdateInterfaceList failed: 0x%08X\n", rc);
        QZ_FG_Finalize();
        return 1;
    }
    uint32_t count = 0;
    rc = QZ_FG_GetNumInterfaces(&count);
    printf("%u capture card(s)%s\n", count, changed ? " (list changed)" : "");
    for (uint32_t i = 0; rc == QZ_FG_OK && i < count; ++i) {
        QZFG_INTERFACE_INFO info = {0};
        rc = QZ_FG_GetInterfaceInfo(i, &info);
        if (rc != QZ_FG_OK) {
            fprintf(stderr, "QZ_FG_GetInterfaceInfo(%u) failed: 0x%08X\n", i, rc);
            break;
        }
        printf("[%u] %-12s %-24s model \"%s\" by \"%s\", serial %s, version %s, PCIe %02X:%02X.%X\n", i,
               TypeName(info.nTLayerType), info.chInterfaceID, info.chModelName, info.chManufacturer,
               info.chSerialNumber, info.chDeviceVersion, (info.nPCIeInfo >> 8) & 0xFF, (info.nPCIeInfo >> 3) & 0x1F,
               info.nPCIeInfo & 0x7);
    }
    QZ_FG_Finalize();
    return rc == QZ_FG_OK ? 0 : 1;
}
