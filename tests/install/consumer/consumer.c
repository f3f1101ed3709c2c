/* A program built against the installed tree only: it starts the library, lists the capture cards of the
 * installed simulated producers and prints where every module it ran on was loaded from. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>

#include <QZFGControl.h>

int main(void) {
    printf("version=%s\n", QZ_FG_GetSDKVersion());
    uint32_t rc = QZ_FG_Initialize();
    printf("init=0x%08X\n", rc);
    if (rc != QZ_FG_OK) return 1;
    bool changed = false;
    rc = QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, &changed);
    printf("update=0x%08X\n", rc);
    uint32_t count = 0;
    if (rc == QZ_FG_OK) rc = QZ_FG_GetNumInterfaces(&count);
    printf("cards=%u\n", count);
    for (uint32_t i = 0; rc == QZ_FG_OK && i < count; ++i) {
        QZFG_INTERFACE_INFO info;
        memset(&info, 0, sizeof(info));
        rc = QZ_FG_GetInterfaceInfo(i, &info);
        printf("card=%u %s\n", info.nTLayerType, info.chInterfaceID);
    }
    /* Every module of the library that is mapped now, by its file. */
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    char last[4096] = "";
    while (maps != NULL && fgets(line, sizeof(line), maps) != NULL) {
        const char* path = strchr(line, '/');
        if (path == NULL || strcmp(path, last) == 0) continue;
        snprintf(last, sizeof(last), "%s", path);
        if (strstr(path, "QZFGControl") || strstr(path, "Pixmill") || strstr(path, ".cti")) printf("module=%s", path);
    }
    if (maps != NULL) fclose(maps);
    QZ_FG_Finalize();
    return rc == QZ_FG_OK ? 0 : 1;
}
