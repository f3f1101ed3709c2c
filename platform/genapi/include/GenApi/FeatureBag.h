// CFeatureBag: the persistence text of a node map's streamable features.
// Store, text form and load are described in the engine README (platform/genapi/README.md).
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>

#include <GenApi/Interfaces.h>

namespace GenApi {

class CFeatureBag {
public:
    CFeatureBag() = default;
    // Collects name/value pairs of the persistable features; returns how many were stored.
    // MaxNumPersistEntries < 0 means no limit.
    int64_t StoreToBag(INodeMap* pNodeMap, int MaxNumPersistEntries = -1);
    // Applies the stored pairs; true when every one was applied (and, with Verify, read back).
    bool LoadFromBag(INodeMap* pNodeMap, bool Verify = true, gcstring_vector* pErrorList = nullptr);

    const gcstring& GetInfo() const { return m_Info; }
    const gcstring_vector& GetNames() const { return m_Names; }
    const gcstring_vector& GetValues() const { return m_Values; }

    friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
    friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

private:
    gcstring m_Info;
    gcstring_vector m_Names;
    gcstring_vector m_Values;
};

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
std::istream& operator>>(std::istream& is, CFeatureBag& bag);

}  // namespace GenApi
