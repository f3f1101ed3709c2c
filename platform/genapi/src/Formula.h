// Formula language of SwissKnife/Converter nodes, compiled to a small stack program.
// Parsing recurses at most NodeMapLimits::kMaxFormulaDepth levels; evaluation is a loop.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace GenApi {
namespace impl {

// How an identifier of the formula is read at evaluation time.
struct FormulaSymbol {
    enum Kind { Variable, VariableMin, VariableMax, VariableInc, Constant } kind = Variable;
    int index = 0;          // variable index (into the binder's list)
    double constant = 0.0;  // for Constant
    int64_t iconstant = 0;
};

class CFormula {
public:
    // resolve(name, out) maps an identifier to a symbol; false means unknown.
    using Resolver = std::function<bool(const std::string& name, FormulaSymbol& out)>;
    // Reads variable i (kind Variable/Min/Max/Inc) in the program's arithmetic.
    using IntReader = std::function<int64_t(const FormulaSymbol&)>;
    using FloatReader = std::function<double(const FormulaSymbol&)>;

    // Returns false and sets error on a syntax error, an unknown name or too deep nesting.
    bool Compile(const std::string& text, const Resolver& resolve, std::string& error);
    bool IsCompiled() const { return m_compiled; }
    const std::string& Error() const { return m_error; }
    void SetError(const std::string& e) { m_error = e; m_compiled = false; }

    // Integer evaluation wraps like two's complement; division by zero throws
    // LogicalErrorException. Float evaluation follows IEEE (no trap).
    int64_t EvaluateInt(const IntReader& read) const;
    double EvaluateFloat(const FloatReader& read) const;

    enum Op : uint8_t {
        PushConst, PushSym, Neg, Plus, BitNot, LogNot,
        Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, BitAnd, BitOr, BitXor,
        Eq, Ne, Lt, Gt, Le, Ge, ToBool,
        Jz, Jnz, Jmp, Pop,
        FnSgn, FnNeg, FnAtan, FnCos, FnSin, FnTan, FnAbs, FnExp, FnLn, FnLg, FnSqrt, FnTrunc,
        FnFloor, FnCeil, FnRound1, FnRound2, FnAsin, FnAcos
    };
    struct Instr {
        Op op;
        int32_t arg = 0;       // jump target, symbol index
        double d = 0.0;        // constant (float form)
        int64_t i = 0;         // constant (integer form)
    };

private:
    std::vector<Instr> m_code;
    std::vector<FormulaSymbol> m_symbols;
    size_t m_maxStack = 0;
    bool m_compiled = false;
    std::string m_error;
    friend class CFormulaParser;
};

int64_t SaturatingDoubleToInt(double d);

}  // namespace impl
}  // namespace GenApi
