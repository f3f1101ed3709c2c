/* The main job of QZFGControl, as an application would write it: list the capture cards and their cameras,
 * open the CoaXPress card and its first camera, set the image format, grab frames by callback, save the last
 * one as PNG and JPEG, save and reload the camera's features, show the frames when a display is there, and
 * close everything again.
 *
 * Usage: qzfg_grab_demo [frames]   (300 by default; the output files go to the current directory) */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "QZFGControl.h"
#include "QzRender.h"

#define WIDTH 1280
#define HEIGHT 720
#define PIXEL_BGR8 0x02180015u

/* Result codes by name, for the failure lines. */
static const char* ErrorName(uint32_t rc) {
#define QZ_NAME(c) {c, #c}
    static const struct { uint32_t code; const char* name; } names[] = {
        QZ_NAME(QZ_FG_ERR_ERROR), QZ_NAME(QZ_FG_ERR_NOT_INITIALIZED), QZ_NAME(QZ_FG_ERR_NOT_IMPLEMENTED),
        QZ_NAME(QZ_FG_ERR_RESOURCE_IN_USE), QZ_NAME(QZ_FG_ERR_ACCESS_DENIED), QZ_NAME(QZ_FG_ERR_INVALID_HANDLE),
        QZ_NAME(QZ_FG_ERR_INVALID_ID), QZ_NAME(QZ_FG_ERR_NO_DATA), QZ_NAME(QZ_FG_ERR_INVALID_PARAMETER),
        QZ_NAME(QZ_FG_ERR_IO), QZ_NAME(QZ_FG_ERR_TIMEOUT), QZ_NAME(QZ_FG_ERR_ABORT),
        QZ_NAME(QZ_FG_ERR_INVALID_BUFFER), QZ_NAME(QZ_FG_ERR_NOT_AVAILABLE), QZ_NAME(QZ_FG_ERR_INVALID_ADDRESS),
        QZ_NAME(QZ_FG_ERR_BUFFER_TOO_SMALL), QZ_NAME(QZ_FG_ERR_INVALID_INDEX),
        QZ_NAME(QZ_FG_ERR_PARSING_CHUNK_DATA), QZ_NAME(QZ_FG_ERR_INVALID_VALUE),
        QZ_NAME(QZ_FG_ERR_RESOURCE_EXHAUSTED), QZ_NAME(QZ_FG_ERR_OUT_OF_MEMORY), QZ_NAME(QZ_FG_ERR_BUSY),
        QZ_NAME(QZ_FG_ERR_LOAD_LIBRARY), QZ_NAME(QZ_FG_ERR_CALLORDER), QZ_NAME(QZ_FG_ERR_PRODUCER_CONDITION),
        QZ_NAME(QZ_FG_ERR_GC_GENERIC), QZ_NAME(QZ_FG_ERR_GC_ARGUMENT), QZ_NAME(QZ_FG_ERR_GC_RANGE),
        QZ_NAME(QZ_FG_ERR_GC_PROPERTY), QZ_NAME(QZ_FG_ERR_GC_RUNTIME), QZ_NAME(QZ_FG_ERR_GC_LOGICAL),
        QZ_NAME(QZ_FG_ERR_GC_ACCESS), QZ_NAME(QZ_FG_ERR_GC_TIMEOUT), QZ_NAME(QZ_FG_ERR_GC_DYNAMICCAST),
        QZ_NAME(QZ_FG_ERR_IMG_HANDLE), QZ_NAME(QZ_FG_ERR_IMG_SUPPORT), QZ_NAME(QZ_FG_ERR_IMG_PIXEL_TYPE),
        QZ_NAME(QZ_FG_ERR_IMG_UNKNOWN), QZ_NAME(QZ_FG_ERR_ZIP_DATA),
    };
#undef QZ_NAME
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (names[i].code == rc) return names[i].name;
    return "QZ_FG_ERR_(other)";
}

/* Prints a failed call and jumps to the clean-up. */
#define CHECK(call)                                                                          \
    do {                                                                                     \
        uint32_t rc_ = (call);                                                               \
        if (rc_ != QZ_FG_OK) {                                                               \
            fprintf(stderr, "\n%s failed: %s (0x%08X)\n", #call, ErrorName(rc_), rc_);        \
            goto done;                                                                       \
        }                                                                                    \
    } while (0)

/* What the frame callback shares with the main thread. */
typedef struct GRAB {
    pthread_mutex_t lock;
    uint32_t nReceived, nLost, nIncomplete;
    uint64_t nLastFrameID;
    uint8_t* pLast; /* a copy of the newest frame */
    uint32_t nLastLen, nWidth, nHeight, enPixelType;
} GRAB;

static void QZ_FG_CALL OnFrame(QZFG_BUFFER_INFO* pstInfo, void* pUser) {
    GRAB* g = (GRAB*)pUser;
    pthread_mutex_lock(&g->lock);
    if (g->nReceived > 0 && pstInfo->nFrameID > g->nLastFrameID + 1)
        g->nLost += (uint32_t)(pstInfo->nFrameID - g->nLastFrameID - 1);
    g->nLastFrameID = pstInfo->nFrameID;
    g->nReceived++;
    if (pstInfo->bIsIncomplete) g->nIncomplete++;
    uint32_t n = pstInfo->nFilledSize < g->nLastLen ? pstInfo->nFilledSize : g->nLastLen;
    memcpy(g->pLast, pstInfo->pBuffer, n);
    g->nWidth = pstInfo->nWidth, g->nHeight = pstInfo->nHeight, g->enPixelType = pstInfo->enPixelType;
    pthread_mutex_unlock(&g->lock);
}

static double Seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* Lists every card and the cameras behind it; returns the index of the first CoaXPress card, or -1. */
static int ListCards(void) {
    uint32_t nCards = 0;
    int cxp = -1;
    if (QZ_FG_GetNumInterfaces(&nCards) != QZ_FG_OK) return -1;
    printf("%u capture card(s)\n", nCards);
    for (uint32_t i = 0; i < nCards; ++i) {
        QZFG_INTERFACE_INFO card = {0};
        QZFG_INTERFACE_HANDLE hCard = NULL;
        uint32_t nCams = 0;
        if (QZ_FG_GetInterfaceInfo(i, &card) != QZ_FG_OK) continue;
        if (card.nTLayerType == QZFG_TLAYER_CXP && cxp < 0) cxp = (int)i;
        printf("  [%u] %s, model \"%s\"\n", i, card.chInterfaceID, card.chModelName);
        if (QZ_FG_OpenInterfaceEx(i, QZ_FG_ACCESS_READ, &hCard) != QZ_FG_OK) continue;
        if (QZ_FG_UpdateDeviceList(hCard, NULL) == QZ_FG_OK && QZ_FG_GetNumDevices(hCard, &nCams) == QZ_FG_OK) {
            for (uint32_t d = 0; d < nCams; ++d) {
                QZFG_DEVICE_INFO cam = {0};
                if (QZ_FG_GetDeviceInfo(hCard, d, &cam) != QZ_FG_OK) continue;
                /* Every part of the union starts with the same texts but the GigE Vision one. */
                const char* model = cam.nDevType == QZ_FG_DEV_GEV ? cam.DevInfo.stGEVInfo.chModelName
                                                                  : cam.DevInfo.stCXPInfo.chModelName;
                const char* id = cam.nDevType == QZ_FG_DEV_GEV ? cam.DevInfo.stGEVInfo.chDeviceID
                                                               : cam.DevInfo.stCXPInfo.chDeviceID;
                printf("      camera %u: %s, model \"%s\"\n", d, id, model);
            }
        }
        QZ_FG_CloseInterface(hCard);
    }
    return cxp;
}

int main(int argc, char** argv) {
    uint32_t nFrames = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 300;
    QZFG_INTERFACE_HANDLE hCard = NULL;
    QZFG_DEVICE_HANDLE hCam = NULL;
    QZFG_STREAM_HANDLE hStream = NULL;
    void* hWindow = NULL;
    uint8_t *pBgr = NULL, *pJpeg = NULL;
    GRAB g;
    int ok = 0;
    memset(&g, 0, sizeof g);
    pthread_mutex_init(&g.lock, NULL);

    printf("QZFGControl %s\n", QZ_FG_GetSDKVersion());
    CHECK(QZ_FG_Initialize());
    CHECK(QZ_FG_UpdateInterfaceList(QZFG_TLAYER_ALL, NULL));
    int cxp = ListCards();
    if (cxp < 0) {
        fprintf(stderr, "no CoaXPress card\n");
        goto done;
    }

    /* The CoaXPress card with control access, and its first camera. */
    CHECK(QZ_FG_OpenInterfaceEx((uint32_t)cxp, QZ_FG_ACCESS_CONTROL, &hCard));
    CHECK(QZ_FG_UpdateDeviceList(hCard, NULL));
    CHECK(QZ_FG_OpenDevice(hCard, 0, &hCam));
    CHECK(QZ_FG_SetIntValue(hCam, "Width", WIDTH));
    CHECK(QZ_FG_SetIntValue(hCam, "Height", HEIGHT));
    CHECK(QZ_FG_SetEnumValueByString(hCam, "PixelFormat", "BayerRG8"));
    CHECK(QZ_FG_SetFloatValue(hCam, "AcquisitionFrameRate", 200.0f));
    QZFG_INT_VALUE w, h;
    QZFG_ENUM_VALUE pf;
    CHECK(QZ_FG_GetIntValue(hCam, "Width", &w));
    CHECK(QZ_FG_GetIntValue(hCam, "Height", &h));
    CHECK(QZ_FG_GetEnumValue(hCam, "PixelFormat", &pf));
    printf("camera 0 of card %d: %lldx%lld %s\n", cxp, (long long)w.nValue, (long long)h.nValue, pf.chSymbolic);

    /* Frames by callback into eight buffers of the library's own. */
    CHECK(QZ_FG_OpenStream(hCam, 0, &hStream));
    uint32_t nPayload = 0;
    CHECK(QZ_FG_GetPayloadSize(hStream, &nPayload));
    g.nLastLen = nPayload;
    g.pLast = malloc(nPayload);
    pBgr = malloc((size_t)WIDTH * HEIGHT * 3);
    pJpeg = malloc((size_t)WIDTH * HEIGHT * 3);
    if (g.pLast == NULL || pBgr == NULL || pJpeg == NULL) goto done;
    CHECK(QZ_FG_SetBufferNum(hStream, 8));
    CHECK(QZ_FG_RegisterFrameCallBack(hStream, OnFrame, &g));

    /* A window when there is a display; the frames are shown from this thread while they arrive. */
    hWindow = QZR_CreateWindowTarget("QZFGControl demo", WIDTH / 2, HEIGHT / 2);
    if (hWindow == NULL) printf("no display: showing the frames is skipped\n");

    double t0 = Seconds();
    CHECK(QZ_FG_StartAcquisition(hStream));
    uint32_t nSeen = 0, nShown = 0, nPrinted = 0;
    while (nSeen < nFrames && Seconds() - t0 < 30.0) {
        struct timespec tick = {0, 50 * 1000 * 1000};
        nanosleep(&tick, NULL);
        pthread_mutex_lock(&g.lock);
        nSeen = g.nReceived;
        /* One progress line rewritten in place on a terminal; a line per 100 frames elsewhere. */
        if (isatty(STDOUT_FILENO)) {
            printf("\rgrabbing: %u/%u frames, %u lost", nSeen, nFrames, g.nLost);
            fflush(stdout);
        } else if (nSeen / 100 != nPrinted / 100) {
            printf("grabbing: %u/%u frames, %u lost\n", nSeen, nFrames, g.nLost);
            nPrinted = nSeen;
        }
        if (hWindow != NULL && nSeen > 0) {
            QZFG_INPUT_IMAGE_INFO frame = {g.nWidth, g.nHeight, g.enPixelType, g.pLast, g.nLastLen, {0}};
            QZFG_RECT_INFO box = {0.25f, 0.75f, 0.25f, 0.75f, {{0.0f, 1.0f, 0.0f, 1.0f}, {0}}, 2, {0}};
            QZ_FG_DrawRect(hStream, &box);
            if (QZ_FG_DisplayOneFrame(hStream, hWindow, &frame) == QZ_FG_OK) nShown++;
        }
        pthread_mutex_unlock(&g.lock);
    }
    double elapsed = Seconds() - t0;
    CHECK(QZ_FG_StopAcquisition(hStream));
    pthread_mutex_lock(&g.lock);
    printf("%sgrabbed %u frames in %.2f s (%.1f frames/s): %u lost, %u incomplete%s\n", isatty(STDOUT_FILENO) ? "\r" : "", g.nReceived, elapsed,
           g.nReceived / elapsed, g.nLost, g.nIncomplete, g.nReceived < nFrames ? " (timed out)" : "");
    pthread_mutex_unlock(&g.lock);
    if (hWindow != NULL) printf("showed %u frames in the window\n", nShown);

    /* The last frame as BGR8, then as PNG and JPEG. The callback has stopped, so the copy is stable. */
    QZFG_CONVERT_PIXEL_INFO conv;
    memset(&conv, 0, sizeof conv);
    conv.stInputImageInfo = (QZFG_INPUT_IMAGE_INFO){g.nWidth, g.nHeight, g.enPixelType, g.pLast, g.nLastLen, {0}};
    conv.stOutputImageInfo.enPixelType = PIXEL_BGR8;
    conv.stOutputImageInfo.pImageBuf = pBgr;
    conv.stOutputImageInfo.nImageBufSize = WIDTH * HEIGHT * 3;
    conv.nCfaMethod = 1; /* bilinear */
    CHECK(QZ_FG_ConvertPixelType(hStream, &conv));
    QZFG_INPUT_IMAGE_INFO bgr = {conv.stOutputImageInfo.nWidth, conv.stOutputImageInfo.nHeight, PIXEL_BGR8, pBgr,
                                 conv.stOutputImageInfo.nImageBufLen, {0}};
    QZFG_SAVE_PNG_TO_FILE_INFO png = {bgr, "grab_last.png", 6, 0};
    CHECK(QZ_FG_SavePngToFile(hStream, &png));
    QZFG_SAVE_JPEG_INFO jpg = {bgr, pJpeg, WIDTH * HEIGHT * 3, 0, 90, 0};
    CHECK(QZ_FG_SaveJpeg(hStream, &jpg));
    FILE* f = fopen("grab_last.jpg", "wb");
    if (f == NULL || fwrite(pJpeg, 1, jpg.nImageBufOutLen, f) != jpg.nImageBufOutLen) {
        fprintf(stderr, "cannot write grab_last.jpg\n");
        if (f != NULL) fclose(f);
        goto done;
    }
    fclose(f);
    printf("saved grab_last.png and grab_last.jpg (%u bytes)\n", jpg.nImageBufOutLen);

    /* The camera's features to a feature file and back. */
    CHECK(QZ_FG_FeatureSave(hCam, "camera_features.xml"));
    CHECK(QZ_FG_FeatureLoad(hCam, "camera_features.xml"));
    printf("saved and reloaded camera_features.xml\n");
    ok = 1;

done:
    if (hStream != NULL) QZ_FG_CloseStream(hStream);
    if (hCam != NULL) QZ_FG_CloseDevice(hCam);
    if (hCard != NULL) QZ_FG_CloseInterface(hCard);
    QZ_FG_Finalize();
    if (hWindow != NULL) QZR_DestroyWindowTarget(hWindow);
    free(g.pLast);
    free(pBgr);
    free(pJpeg);
    pthread_mutex_destroy(&g.lock);
    printf("%s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}
