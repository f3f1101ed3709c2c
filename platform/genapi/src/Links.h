// Following a reference from one node to another: each step is depth- and work-bounded.
#pragma once
#include "Internal.h"

namespace GenApi {
namespace impl {

// Gives nodes the way to call one another's *Impl methods. Apart from LinkAccess, the wrappers
// hold a DepthGuard during the call, so the map's depth falls back on return and on a throw alike.
// They neither lock the map nor check access, so the caller must already be inside a CallGuard.
// Calling an *Impl method of another node directly would let a reference cycle recurse until the
// stack runs out.
EAccessMode CombineAccess(EAccessMode a, EAccessMode b);
EAccessMode ParseAccessMode(std::string_view text, EAccessMode def);

inline int64_t LinkInt(CNode* n, bool ignoreCache) {
    DepthGuard g(n->Map());
    return n->IntImpl(ignoreCache);
}
inline void LinkSetInt(CNode* n, int64_t v) {
    DepthGuard g(n->Map());
    n->SetIntImpl(v);
}
inline double LinkFloat(CNode* n, bool ignoreCache) {
    DepthGuard g(n->Map());
    return n->FloatImpl(ignoreCache);
}
inline void LinkSetFloat(CNode* n, double v) {
    DepthGuard g(n->Map());
    n->SetFloatImpl(v);
}
inline std::string LinkString(CNode* n, bool ignoreCache) {
    DepthGuard g(n->Map());
    return n->StringImpl(ignoreCache);
}
inline void LinkSetString(CNode* n, const std::string& v) {
    DepthGuard g(n->Map());
    n->SetStringImpl(v);
}
inline bool LinkCondition(CNode* n) {
    DepthGuard g(n->Map());
    return n->ConditionImpl();
}
// Needs no guard of its own: AccessModeImpl takes one after looking at its memo, so a remembered
// mode costs no step.
inline EAccessMode LinkAccess(CNode* n) { return n->AccessModeImpl(); }
inline int64_t LinkIntMin(CNode* n) {
    DepthGuard g(n->Map());
    return n->IntMinImpl();
}
inline int64_t LinkIntMax(CNode* n) {
    DepthGuard g(n->Map());
    return n->IntMaxImpl();
}
inline int64_t LinkIntInc(CNode* n) {
    DepthGuard g(n->Map());
    return n->IntIncImpl();
}
inline double LinkFloatMin(CNode* n) {
    DepthGuard g(n->Map());
    return n->FloatMinImpl();
}
inline double LinkFloatMax(CNode* n) {
    DepthGuard g(n->Map());
    return n->FloatMaxImpl();
}

}  // namespace impl
}  // namespace GenApi
