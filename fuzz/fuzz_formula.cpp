// Fuzz target: compile arbitrary formula text and evaluate it in integer and float arithmetic.
#include <GCBase/GCException.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Formula.h"

using GenApi::impl::CFormula;
using GenApi::impl::FormulaSymbol;

// Only a formula that compiles reaches the two evaluations, where a GenICam exception counts as a
// normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* names[] = {"A", "B", "X", "FROM", "TO"};
    // The index stored here selects the slot in both value tables below, so all three arrays must
    // keep the same order. For example, "X.Max" resolves to VariableMax with index 2.
    CFormula::Resolver resolve = [&](const std::string& name, FormulaSymbol& out) {
        for (int i = 0; i < 5; ++i) {
            if (name == names[i]) {
                out.kind = FormulaSymbol::Variable;
                out.index = i;
                return true;
            }
            if (name == std::string(names[i]) + ".Max") {
                out.kind = FormulaSymbol::VariableMax;
                out.index = i;
                return true;
            }
        }
        return false;
    };
    CFormula f;
    std::string err;
    if (!f.Compile(text, resolve, err)) return 0;
    // The callbacks read s.index alone, so B and B.Max both give -3 here and -0.0 in the float
    // table.
    const int64_t ivals[] = {6, -3, INT64_MIN, 0, INT64_MAX};
    const double fvals[] = {2.5, -0.0, 1e308, 0.0, -1e-308};
    try {
        (void)f.EvaluateInt([&](const FormulaSymbol& s) { return ivals[s.index]; });
    } catch (const GenICam::GenericException&) {
    }
    // A separate try lets the float evaluation run even when the integer one has thrown.
    try {
        (void)f.EvaluateFloat([&](const FormulaSymbol& s) { return fvals[s.index]; });
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}
