// Smart-pointer style wrappers: CIntegerPtr p = nodeMap.GetNode("Width"); if (p.IsValid()) ...
#pragma once
#include <GenApi/Interfaces.h>

namespace GenApi {

// Holds a non-owning pointer to one GenApi interface, found by dynamic_cast from whatever pointer
// it is given. A null source or an object without that interface leaves it empty and throws
// nothing; the error surfaces only at the first -> or *, as AccessException. The pointer dangles
// once its node map is destroyed.
template <class T>
class CPointer {
public:
    CPointer() : m_p(nullptr) {}
    CPointer(T* p) : m_p(p) {}  // NOLINT: implicit like GenApi's
    template <class U>
    CPointer(U* p) : m_p(p ? dynamic_cast<T*>(p) : nullptr) {}  // NOLINT
    template <class U>
    CPointer& operator=(U* p) { m_p = p ? dynamic_cast<T*>(p) : nullptr; return *this; }

    bool IsValid() const { return m_p != nullptr; }
    // Hands out null as it is, so unlike -> this conversion leaves the check to the caller.
    operator T*() const { return m_p; }  // NOLINT
    T* operator->() const {
        if (!m_p) throw GenICam::AccessException("Feature not present (reference not valid)", __FILE__, __LINE__);
        return m_p;
    }
    T& operator*() const { return *operator->(); }

private:
    T* m_p;
};

typedef CPointer<IBase> CBasePtr;
typedef CPointer<INode> CNodePtr;
typedef CPointer<IValue> CValuePtr;
typedef CPointer<ISelector> CSelectorPtr;
typedef CPointer<IInteger> CIntegerPtr;
typedef CPointer<IFloat> CFloatPtr;
typedef CPointer<IBoolean> CBooleanPtr;
typedef CPointer<ICommand> CCommandPtr;
typedef CPointer<IString> CStringPtr;
typedef CPointer<IEnumeration> CEnumerationPtr;
typedef CPointer<IEnumEntry> CEnumEntryPtr;
typedef CPointer<IRegister> CRegisterPtr;
typedef CPointer<ICategory> CCategoryPtr;
typedef CPointer<IPort> CPortPtr;

}  // namespace GenApi
