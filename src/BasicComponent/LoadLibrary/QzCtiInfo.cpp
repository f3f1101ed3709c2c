#include "QzCtiInfo.h"

CCtiInfoList::~CCtiInfoList() {
    for (CTI_INFO* p : items) {
        for (CTI_IFACE_ENTRY*& e : p->pInterfaceEntry) {
            delete e;
            e = nullptr;
        }
        delete p;
    }
    items.clear();
}
