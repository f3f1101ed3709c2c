/*
 * Turns a formula text into a flat list of stack-machine instructions and evaluates that list in
 * 64-bit integer or in double arithmetic. The parser walks the text once by recursive descent and
 * writes straight into the CFormula it was given, so there is no syntax tree; names become
 * constants or symbol slots through the resolver. Evaluation runs one interpreter loop,
 * specialised by an arithmetic policy, and asks a reader for the value of each symbol it reaches.
 * Compile has to succeed before an Evaluate call, which otherwise throws with the stored error.
 * The stack depth counted while parsing sizes the evaluation stack, so instruction emission and
 * the interpreter must agree on what each instruction pushes and pops.
 */
#include "Formula.h"

#include <GCBase/GCException.h>
#include <GenApi/NodeMapRef.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace GenApi {
namespace impl {

// Casting a double that does not fit is undefined in C++, so the ends are handled first. The upper
// literal rounds to 2**63 as a double, hence >=: 2**63 itself already gives INT64_MAX. NaN gives
// 0.
int64_t SaturatingDoubleToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

class CFormulaParser {
public:
    CFormulaParser(const std::string& text, const CFormula::Resolver& resolve, CFormula& f)
        : m_s(text), m_resolve(resolve), m_f(f) {}

    // Requires the whole text to be one expression: "1 2" parses the 1 and then fails at offset 2.
    // Only ParseError is turned into a message; an exception thrown by the resolver passes through
    // to the caller of Compile.
    bool Run(std::string& error) {
        try {
            Ternary();
            Skip();
            if (m_pos != m_s.size()) Fail("unexpected text");
        } catch (const ParseError& e) {
            error = e.msg + " at offset " + std::to_string(e.pos);
            return false;
        }
        return true;
    }

private:
    // Carries a failure out of any recursion depth to Run, which adds the offset to the message.
    struct ParseError {
        std::string msg;
        size_t pos;
    };
    // Counts one level of recursion for as long as it lives. Without this bound a long run of "("
    // or "-" could exhaust the call stack. When the constructor itself throws, the destructor does
    // not run and the count stays raised, which has no effect because the exception ends the
    // parse.
    struct Nest {
        explicit Nest(CFormulaParser& p) : p_(p) {
            if (++p_.m_depth > NodeMapLimits::kMaxFormulaDepth) p_.Fail("formula nested too deeply");
        }
        ~Nest() { --p_.m_depth; }
        CFormulaParser& p_;
    };

    [[noreturn]] void Fail(const char* msg) { throw ParseError{msg, m_pos}; }

    void Skip() {
        while (m_pos < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
    }
    // Compares only the characters of the token, so a token that is the prefix of a longer one
    // matches too. Leading blanks are consumed even when the token is absent, which is why error
    // offsets point behind them.
    bool Accept(const char* tok) {
        Skip();
        size_t n = std::strlen(tok);
        if (m_s.compare(m_pos, n, tok) == 0) {
            m_pos += n;
            return true;
        }
        return false;
    }
    void Expect(const char* tok) {
        if (!Accept(tok)) Fail("syntax error");
    }

    // Appends an instruction, returns its index for a later Patch, and keeps m_stack equal to the
    // depth the evaluation stack has at this point. An operation that pushes or pops must be
    // listed in the switch, otherwise m_maxStack comes out wrong and evaluation could write past
    // its stack. Operations in the default case replace the top value or leave the stack alone.
    size_t Emit(CFormula::Op op, int32_t arg = 0, double d = 0.0, int64_t i = 0) {
        if (m_f.m_code.size() >= 1000000) Fail("formula too long");
        m_f.m_code.push_back(CFormula::Instr{op, arg, d, i});
        switch (op) {
        case CFormula::PushConst:
        case CFormula::PushSym:
            if (++m_stack > m_f.m_maxStack) m_f.m_maxStack = m_stack;
            break;
        case CFormula::Add: case CFormula::Sub: case CFormula::Mul: case CFormula::Div: case CFormula::Mod:
        case CFormula::Pow: case CFormula::Shl: case CFormula::Shr: case CFormula::BitAnd: case CFormula::BitOr:
        case CFormula::BitXor: case CFormula::Eq: case CFormula::Ne: case CFormula::Lt: case CFormula::Gt:
        case CFormula::Le: case CFormula::Ge: case CFormula::Jz: case CFormula::Jnz: case CFormula::Pop:
        case CFormula::FnRound2:
            --m_stack;
            break;
        default:
            break;
        }
        return m_f.m_code.size() - 1;
    }
    // Points a jump at the next instruction to be emitted. At the end of the formula this equals
    // the code size, which ends the interpreter loop.
    void Patch(size_t at) { m_f.m_code[at].arg = static_cast<int32_t>(m_f.m_code.size()); }

    // The condition jumps over the branch not taken, so "b <> 0 ? a / b : 0" never divides by
    // zero. "a ? b : c" becomes 0 push a, 1 Jz to 4, 2 push b, 3 Jmp to 5, 4 push c. The last
    // branch is again a Ternary, so chains group to the right.
    void Ternary() {
        Nest n(*this);
        Binary(1);
        if (Accept("?")) {
            size_t jz = Emit(CFormula::Jz);
            // Taken after Jz was emitted, so the condition is already counted as popped.
            const size_t depth = m_stack;
            Ternary();
            size_t jmp = Emit(CFormula::Jmp);
            Patch(jz);
            m_stack = depth;  // the other branch starts from the same depth
            Expect(":");
            Ternary();
            Patch(jmp);
        }
    }

    // Binary operators by binding strength, as vendors' formulas are written against: comparisons
    // bind looser than the logical and bit operators (A & 3 = 2 is (A & 3) = 2), shifts tighter
    // than the arithmetic ones (1 << 2 + 1 is 5), and ** goes left to right.
    struct BinOp {
        const char* tok;
        // A higher number binds tighter. The values 4 and 5 also select the short-circuit path in
        // Binary, so no other operator may use them.
        int prec;
        CFormula::Op op;
    };
    // Finds the operator at the current position without consuming it; null when there is none, as
    // at the end of the text or before ")".
    const BinOp* PeekBinary() {
        // Longer tokens before their prefixes.
        static const BinOp ops[] = {
            {"||", 4, CFormula::BitOr}, {"&&", 5, CFormula::BitAnd}, {"<>", 2, CFormula::Ne},
            {"!=", 2, CFormula::Ne},    {"==", 2, CFormula::Eq},     {"<=", 3, CFormula::Le},
            {">=", 3, CFormula::Ge},    {"<<", 11, CFormula::Shl},   {">>", 11, CFormula::Shr},
            {"**", 12, CFormula::Pow},  {"|", 6, CFormula::BitOr},   {"^", 7, CFormula::BitXor},
            {"&", 8, CFormula::BitAnd}, {"=", 2, CFormula::Eq},      {"<", 3, CFormula::Lt},
            {">", 3, CFormula::Gt},     {"+", 9, CFormula::Add},     {"-", 9, CFormula::Sub},
            {"*", 10, CFormula::Mul},   {"/", 10, CFormula::Div},    {"%", 10, CFormula::Mod},
        };
        Skip();
        for (const auto& o : ops) {
            size_t n = std::strlen(o.tok);
            if (m_s.compare(m_pos, n, o.tok) == 0) return &o;
        }
        return nullptr;
    }

    // Precedence climbing: reads one operand, then takes operators as long as they bind at least
    // as tightly as minPrec. The right side is parsed one level higher, so equal operators group
    // to the left: 8 - 3 - 2 is 3 and 2 ** 3 ** 2 is 64.
    void Binary(int minPrec) {
        Unary();
        for (;;) {
            const BinOp* o = PeekBinary();
            // The operator is left unread, so the caller's loop sees it again and can take it at
            // its own lower level.
            if (!o || o->prec < minPrec) return;
            m_pos += std::strlen(o->tok);
            if (o->prec == 4 || o->prec == 5) {  // short-circuit || and &&
                const bool isOr = o->prec == 4;
                // Jumps away when the left operand alone decides the result. "a && b" becomes 0
                // push a, 1 Jz to 5, 2 push b, 3 ToBool, 4 Jmp to 6, 5 push 0.
                size_t j = Emit(isOr ? CFormula::Jnz : CFormula::Jz);
                Binary(o->prec + 1);
                // The result is a plain 0 or 1, so 5 && 7 is 1. The left operand needs no such
                // step because its jump consumes it.
                Emit(CFormula::ToBool);
                size_t jend = Emit(CFormula::Jmp);
                Patch(j);
                // Only one of the two paths runs, so the right operand's value must not be counted
                // together with the constant pushed next.
                --m_stack;
                Emit(CFormula::PushConst, 0, isOr ? 1.0 : 0.0, isOr ? 1 : 0);
                Patch(jend);
            } else {
                Binary(o->prec + 1);
                Emit(o->op);
            }
        }
    }

    void Unary() {
        Skip();
        if (m_pos < m_s.size()) {
            char c = m_s[m_pos];
            CFormula::Op op;
            bool isUnary = true;
            switch (c) {
            case '-': op = CFormula::Neg; break;
            case '+': op = CFormula::Plus; break;
            case '~': op = CFormula::BitNot; break;
            case '!': op = CFormula::LogNot; break;
            default: isUnary = false; op = CFormula::Plus; break;
            }
            // "!=" where an operand is expected is not read as a negation; it goes on to Primary
            // and fails there as a syntax error.
            if (isUnary && !(c == '!' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '=')) {
                ++m_pos;
                // Signs recurse without passing through Ternary, so they count their own nesting.
                Nest n(*this);
                Unary();
                if (op != CFormula::Plus) Emit(op);
                return;
            }
        }
        Primary();
        // A leading sign takes its operand before any binary operator: -2**2 is (-2)**2.
    }

    void Primary() {
        Skip();
        if (m_pos >= m_s.size()) Fail("unexpected end of formula");
        char c = m_s[m_pos];
        if (c == '(') {
            ++m_pos;
            Ternary();  // counts the nesting
            Expect(")");
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && m_pos + 1 < m_s.size() &&
                                                             std::isdigit(static_cast<unsigned char>(m_s[m_pos + 1])))) {
            Number();
            return;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = m_pos;
            while (m_pos < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_pos])) || m_s[m_pos] == '_' ||
                                          m_s[m_pos] == '.'))
                ++m_pos;
            std::string name = m_s.substr(start, m_pos - start);
            // A name followed by "(" is taken as a function before the resolver is asked, so a
            // symbol cannot be used directly in front of a parenthesis.
            Skip();
            if (m_pos < m_s.size() && m_s[m_pos] == '(') {
                ++m_pos;
                Function(name);
                return;
            }
            FormulaSymbol sym;
            // The resolver comes before the built-in constants and gets the name as written, so a
            // symbol called E hides the constant. PI and E themselves match in either case.
            if (m_resolve && m_resolve(name, sym)) {
                if (sym.kind == FormulaSymbol::Constant) {
                    Emit(CFormula::PushConst, 0, sym.constant, sym.iconstant);
                } else {
                    // Each occurrence gets its own slot, so in "a + a" the reader is called twice.
                    m_f.m_symbols.push_back(sym);
                    Emit(CFormula::PushSym, static_cast<int32_t>(m_f.m_symbols.size() - 1));
                }
                return;
            }
            std::string up = Upper(name);
            if (up == "PI") {
                // The argument stays 0, so an integer formula accepts the constant and uses its
                // whole part, 3; likewise 2 for E.
                Emit(CFormula::PushConst, 0, M_PI, 3);
                return;
            }
            if (up == "E") {
                Emit(CFormula::PushConst, 0, M_E, 2);
                return;
            }
            // Moves back so that the reported offset is the start of the name.
            m_pos = start;
            Fail("unknown name");
        }
        Fail("syntax error");
    }

    static std::string Upper(std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }

    // Entered behind the opening parenthesis. Function names match in either case, and one
    // argument is expected except for ROUND, whose second argument selects another instruction. A
    // call uses two nesting levels, this one and that of its argument.
    void Function(const std::string& name) {
        Nest n(*this);
        struct Fn {
            const char* name;
            CFormula::Op op;
        };
        static const Fn fns[] = {
            {"SGN", CFormula::FnSgn},     {"NEG", CFormula::FnNeg},     {"ATAN", CFormula::FnAtan},
            {"COS", CFormula::FnCos},     {"SIN", CFormula::FnSin},     {"TAN", CFormula::FnTan},
            {"ABS", CFormula::FnAbs},     {"EXP", CFormula::FnExp},     {"LN", CFormula::FnLn},
            {"LG", CFormula::FnLg},       {"SQRT", CFormula::FnSqrt},   {"TRUNC", CFormula::FnTrunc},
            {"FLOOR", CFormula::FnFloor}, {"CEIL", CFormula::FnCeil},   {"ROUND", CFormula::FnRound1},
            {"ASIN", CFormula::FnAsin},   {"ACOS", CFormula::FnAcos},
        };
        std::string up = Upper(name);
        const Fn* fn = nullptr;
        for (const auto& f : fns)
            if (up == f.name) fn = &f;
        if (!fn) Fail("unknown function");
        Ternary();
        if (fn->op == CFormula::FnRound1 && Accept(",")) {
            Ternary();
            Expect(")");
            Emit(CFormula::FnRound2);
            return;
        }
        Expect(")");
        Emit(fn->op);
    }

    // Stores every literal in both forms, since the same code may be evaluated as integer or as
    // float.
    void Number() {
        const size_t start = m_pos;
        const char* b = m_s.data() + m_pos;
        const char* e = m_s.data() + m_s.size();
        if (m_s.compare(m_pos, 2, "0x") == 0 || m_s.compare(m_pos, 2, "0X") == 0) {
            m_pos += 2;
            size_t ds = m_pos;
            uint64_t v = 0;
            while (m_pos < m_s.size() && std::isxdigit(static_cast<unsigned char>(m_s[m_pos]))) {
                int dgt = std::isdigit(static_cast<unsigned char>(m_s[m_pos])) ? m_s[m_pos] - '0'
                                                                                 : (std::tolower(m_s[m_pos]) - 'a' + 10);
                v = (v << 4) | static_cast<uint64_t>(dgt);
                ++m_pos;
            }
            if (m_pos == ds) Fail("bad hexadecimal number");
            // The integer form keeps the bit pattern and the float form the unsigned value:
            // 0xFFFFFFFFFFFFFFFF is -1 in an integer formula and about 1.8e19 in a float one.
            int64_t iv = static_cast<int64_t>(v);
            Emit(CFormula::PushConst, 0, static_cast<double>(v), iv);
            return;
        }
        size_t p = m_pos;
        bool isFloat = false;
        while (p < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[p]))) ++p;
        if (p < m_s.size() && m_s[p] == '.') {
            isFloat = true;
            ++p;
            while (p < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[p]))) ++p;
        }
        if (p < m_s.size() && (m_s[p] == 'e' || m_s[p] == 'E')) {
            size_t q = p + 1;
            if (q < m_s.size() && (m_s[q] == '+' || m_s[q] == '-')) ++q;
            // The "e" belongs to the number only when a digit follows, after an optional sign. In
            // "2e" it is left over and reported as unexpected text.
            if (q < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[q]))) {
                isFloat = true;
                p = q;
                while (p < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[p]))) ++p;
            }
        }
        double d = 0.0;
        auto rd = std::from_chars(b, e, d, std::chars_format::general);
        if (rd.ec != std::errc() && rd.ec != std::errc::result_out_of_range) {
            m_pos = start;
            Fail("bad number");
        }
        int64_t iv = 0;
        if (!isFloat) {
            // Parsed separately from the double to stay exact: 9007199254740993 would lose its
            // last digit there. A whole number beyond 64 bits saturates at INT64_MAX.
            auto ri = std::from_chars(b, m_s.data() + p, iv);
            if (ri.ec != std::errc()) iv = SaturatingDoubleToInt(d);
        } else {
            iv = SaturatingDoubleToInt(d);
        }
        m_pos = p;
        // arg 1 marks a literal written as a float (an integer formula refuses it when evaluated).
        Emit(CFormula::PushConst, isFloat ? 1 : 0, d, iv);
    }

    // Text and resolver are held by reference, so a parser must not outlive the Compile call that
    // made it.
    const std::string& m_s;
    const CFormula::Resolver& m_resolve;
    CFormula& m_f;
    size_t m_pos = 0;
    int m_depth = 0;
    // Depth of the evaluation stack after the instructions emitted so far, along the path being
    // parsed.
    size_t m_stack = 0;
};

// Resets the formula first and marks it compiled only at the very end, so a failed attempt never
// leaves an older formula usable. The error goes both to the caller and to m_error, which a later
// evaluation reports.
bool CFormula::Compile(const std::string& text, const Resolver& resolve, std::string& error) {
    m_code.clear();
    m_symbols.clear();
    m_maxStack = 0;
    m_compiled = false;
    if (text.size() > NodeMapLimits::kMaxFormulaLength) {
        error = "formula too long";
        m_error = error;
        return false;
    }
    CFormulaParser p(text, resolve, *this);
    if (!p.Run(error)) {
        m_code.clear();
        m_symbols.clear();
        m_error = error;
        return false;
    }
    m_compiled = true;
    m_error.clear();
    return true;
}

namespace {

inline int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// A power that does not fit saturates at the largest integer.
int64_t IntPow(int64_t base, int64_t exp) {
    // The true result is a fraction unless the base is 1 or -1, so 2 ** -1 is 0.
    if (exp < 0) {
        if (base == 1) return 1;
        if (base == -1) return (exp & 1) ? -1 : 1;
        return 0;
    }
    // These bases never overflow, so without the shortcuts the loop below would run exp times.
    if (base == 0) return exp == 0 ? 1 : 0;
    if (base == 1) return 1;
    if (base == -1) return (exp & 1) ? -1 : 1;
    // |base| >= 2 overflows within 64 factors.
    int64_t result = 1;
    // 2 ** 62 still fits; 2 ** 63 overflows and returns INT64_MAX.
    for (int64_t e = 0; e < exp; ++e)
        if (__builtin_mul_overflow(result, base, &result)) return INT64_MAX;
    return result;
}

// Shift counts are taken modulo the word size, as the processor does.
int64_t IntShl(int64_t v, int64_t n) { return Wrap(static_cast<uint64_t>(v) << (n & 63)); }
int64_t IntShr(int64_t v, int64_t n) { return v >> (n & 63); }  // arithmetic shift

// Constants are not folded while compiling, so "1 / 0" compiles and throws only when evaluated.
[[noreturn]] void DivByZero() {
    throw GenICam::LogicalErrorException("Division by zero in formula", __FILE__, __LINE__);
}

// Float formulas shift 32-bit integers; an operand beyond them is refused.
int32_t ShiftOperand(double v) {
    // Written as a negated range test so that NaN is refused as well.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        throw GenICam::LogicalErrorException("Shift operand outside the 32-bit range in formula", __FILE__, __LINE__);
    return static_cast<int32_t>(v);
}
double FloatShl(double a, double b) {
    // Shifts as unsigned so that bits may move into the sign: 1 << 31 gives -2147483648. The count
    // is taken modulo 32, so 1 << 33 is 2 here but 8589934592 in an integer formula.
    const uint32_t r = static_cast<uint32_t>(ShiftOperand(a)) << (ShiftOperand(b) & 31);
    return static_cast<double>(static_cast<int32_t>(r));
}
double FloatShr(double a, double b) { return static_cast<double>(ShiftOperand(a) >> (ShiftOperand(b) & 31)); }

// Arithmetic policy for integer formulas. Sums, differences, products and negation go through
// unsigned, where overflow wraps instead of being undefined.
struct IntArith {
    typedef int64_t T;
    static T FromConst(const CFormula::Instr& in) {
        // Checked only when the literal is reached: "1 ? 2 : 3.0" evaluates to 2 as an integer.
        if (in.arg == 1)
            throw GenICam::LogicalErrorException("Float literal in an integer formula", __FILE__, __LINE__);
        return in.i;
    }
    static T Shl(T a, T b) { return IntShl(a, b); }
    static T Shr(T a, T b) { return IntShr(a, b); }
    static bool Truth(T v) { return v != 0; }
    static T Bool(bool b) { return b ? 1 : 0; }
    static T Neg(T a) { return Wrap(0 - static_cast<uint64_t>(a)); }
    static T Add(T a, T b) { return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
    static T Sub(T a, T b) { return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
    static T Mul(T a, T b) { return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
    static T Div(T a, T b) {
        if (b == 0) DivByZero();
        // INT64_MIN / -1 does not fit and can trap on the processor; the wrapping negation returns
        // INT64_MIN. Mod avoids the same case by returning 0.
        if (b == -1) return Neg(a);
        return a / b;
    }
    static T Mod(T a, T b) {
        if (b == 0) DivByZero();
        if (b == -1) return 0;
        return a % b;
    }
    static T Pow(T a, T b) { return IntPow(a, b); }
    static int64_t I(T v) { return v; }
    static T FromI(int64_t v) { return v; }
    static double D(T v) { return static_cast<double>(v); }
    // Results of the math functions lose their fraction here: SQRT(10) is 3. Special values follow
    // the saturating conversion, so LN(0) is INT64_MIN and SQRT(-1) is 0.
    static T FromD(double d) { return SaturatingDoubleToInt(d); }
    static T Abs(T a) { return a < 0 ? Neg(a) : a; }
    static T Sgn(T a) { return a > 0 ? 1 : (a < 0 ? -1 : 0); }
};

// Arithmetic policy for float formulas. Bit operators convert their operands to 64-bit integers
// and back, dropping fractions: 5.7 & 3 is 1.
struct FloatArith {
    typedef double T;
    static T FromConst(const CFormula::Instr& in) { return in.d; }
    // NaN differs from 0 and so counts as true.
    static bool Truth(T v) { return v != 0.0; }
    static T Bool(bool b) { return b ? 1.0 : 0.0; }
    static T Neg(T a) { return -a; }
    static T Add(T a, T b) { return a + b; }
    static T Sub(T a, T b) { return a - b; }
    static T Mul(T a, T b) { return a * b; }
    // Vendors' formulas are written against a division that refuses 0 in floats too.
    static T Div(T a, T b) {
        if (b == 0.0) DivByZero();
        return a / b;
    }
    static T Mod(T a, T b) {
        if (b == 0.0) DivByZero();
        return std::fmod(a, b);
    }
    static T Pow(T a, T b) { return std::pow(a, b); }
    static T Shl(T a, T b) { return FloatShl(a, b); }
    static T Shr(T a, T b) { return FloatShr(a, b); }
    static int64_t I(T v) { return SaturatingDoubleToInt(v); }
    static T FromI(int64_t v) { return static_cast<double>(v); }
    static double D(T v) { return v; }
    static T FromD(double d) { return d; }
    static T Abs(T a) { return std::fabs(a); }
    static T Sgn(T a) { return a > 0 ? 1.0 : (a < 0 ? -1.0 : 0.0); }
};

// Rounds to a number of decimal places, halves away from zero; a fractional count is floored, so
// ROUND(2.345, 1.9) is 2.3. Negative counts round to tens, hundreds and so on. The limits keep the
// scale finite and above zero, since an infinite or zero scale would turn the result into NaN.
double RoundTo(double x, double digits) {
    double n = std::floor(digits);
    if (std::isnan(n)) return x;
    if (n > 20) n = 20;
    if (n < -20) n = -20;
    double scale = std::pow(10.0, n);
    return std::round(x * scale) / scale;
}

// The interpreter. A supplies the arithmetic and read supplies a symbol's value in that type. The
// stack is local to the call and the code is only read, so a formula can be evaluated repeatedly,
// and a reader may evaluate other formulas in turn.
template <class A, class Reader>
typename A::T Run(const std::vector<CFormula::Instr>& code, const std::vector<FormulaSymbol>& syms,
                  size_t maxStack, const Reader& read) {
    typedef typename A::T T;
    T small[64];
    std::vector<T> big;
    T* st = small;
    // Formulas needing at most 63 values use the fixed array and avoid an allocation.
    if (maxStack + 1 > 64) {
        big.resize(maxStack + 1);
        st = big.data();
    }
    size_t sp = 0;
    const size_t n = code.size();
    for (size_t pc = 0; pc < n; ++pc) {
        const CFormula::Instr& in = code[pc];
        switch (in.op) {
        case CFormula::PushConst: st[sp++] = A::FromConst(in); break;
        case CFormula::PushSym: st[sp++] = read(syms[static_cast<size_t>(in.arg)]); break;
        case CFormula::Neg: st[sp - 1] = A::Neg(st[sp - 1]); break;
        case CFormula::Plus: break;
        case CFormula::BitNot: st[sp - 1] = A::FromI(~A::I(st[sp - 1])); break;
        case CFormula::LogNot: st[sp - 1] = A::Bool(!A::Truth(st[sp - 1])); break;
        case CFormula::ToBool: st[sp - 1] = A::Bool(A::Truth(st[sp - 1])); break;
        case CFormula::Jz:
            --sp;
            // One less than the target, because the loop increments pc before the next
            // instruction.
            if (!A::Truth(st[sp])) pc = static_cast<size_t>(in.arg) - 1;
            break;
        case CFormula::Jnz:
            --sp;
            if (A::Truth(st[sp])) pc = static_cast<size_t>(in.arg) - 1;
            break;
        case CFormula::Jmp: pc = static_cast<size_t>(in.arg) - 1; break;
        case CFormula::Pop: --sp; break;
        case CFormula::FnSgn: st[sp - 1] = A::Sgn(st[sp - 1]); break;
        case CFormula::FnNeg: st[sp - 1] = A::Neg(st[sp - 1]); break;
        case CFormula::FnAbs: st[sp - 1] = A::Abs(st[sp - 1]); break;
        // The math functions work in double even for an integer formula, so an integer operand
        // beyond 2**53 may lose low bits, also in TRUNC or ROUND. SGN, NEG and ABS stay in the
        // policy's own type.
        case CFormula::FnAtan: st[sp - 1] = A::FromD(std::atan(A::D(st[sp - 1]))); break;
        case CFormula::FnCos: st[sp - 1] = A::FromD(std::cos(A::D(st[sp - 1]))); break;
        case CFormula::FnSin: st[sp - 1] = A::FromD(std::sin(A::D(st[sp - 1]))); break;
        case CFormula::FnTan: st[sp - 1] = A::FromD(std::tan(A::D(st[sp - 1]))); break;
        case CFormula::FnExp: st[sp - 1] = A::FromD(std::exp(A::D(st[sp - 1]))); break;
        case CFormula::FnLn: st[sp - 1] = A::FromD(std::log(A::D(st[sp - 1]))); break;
        case CFormula::FnLg: st[sp - 1] = A::FromD(std::log10(A::D(st[sp - 1]))); break;
        case CFormula::FnSqrt: st[sp - 1] = A::FromD(std::sqrt(A::D(st[sp - 1]))); break;
        case CFormula::FnTrunc: st[sp - 1] = A::FromD(std::trunc(A::D(st[sp - 1]))); break;
        case CFormula::FnFloor: st[sp - 1] = A::FromD(std::floor(A::D(st[sp - 1]))); break;
        case CFormula::FnCeil: st[sp - 1] = A::FromD(std::ceil(A::D(st[sp - 1]))); break;
        case CFormula::FnRound1: st[sp - 1] = A::FromD(std::round(A::D(st[sp - 1]))); break;
        case CFormula::FnAsin: st[sp - 1] = A::FromD(std::asin(A::D(st[sp - 1]))); break;
        case CFormula::FnAcos: st[sp - 1] = A::FromD(std::acos(A::D(st[sp - 1]))); break;
        case CFormula::FnRound2: {
            --sp;
            st[sp - 1] = A::FromD(RoundTo(A::D(st[sp - 1]), A::D(st[sp])));
            break;
        }
        // Binary operators: the right operand is on top, and the result replaces the left one.
        default: {
            --sp;
            T b = st[sp], a = st[sp - 1], r;
            switch (in.op) {
            case CFormula::Add: r = A::Add(a, b); break;
            case CFormula::Sub: r = A::Sub(a, b); break;
            case CFormula::Mul: r = A::Mul(a, b); break;
            case CFormula::Div: r = A::Div(a, b); break;
            case CFormula::Mod: r = A::Mod(a, b); break;
            case CFormula::Pow: r = A::Pow(a, b); break;
            case CFormula::Shl: r = A::Shl(a, b); break;
            case CFormula::Shr: r = A::Shr(a, b); break;
            case CFormula::BitAnd: r = A::FromI(A::I(a) & A::I(b)); break;
            case CFormula::BitOr: r = A::FromI(A::I(a) | A::I(b)); break;
            case CFormula::BitXor: r = A::FromI(A::I(a) ^ A::I(b)); break;
            case CFormula::Eq: r = A::Bool(a == b); break;
            case CFormula::Ne: r = A::Bool(a != b); break;
            case CFormula::Lt: r = A::Bool(a < b); break;
            case CFormula::Gt: r = A::Bool(a > b); break;
            case CFormula::Le: r = A::Bool(a <= b); break;
            case CFormula::Ge: r = A::Bool(a >= b); break;
            default: r = a; break;
            }
            st[sp - 1] = r;
            break;
        }
        }
    }
    // A compiled formula leaves exactly one value, its result.
    return sp ? st[sp - 1] : T();
}

[[noreturn]] void NotCompiled(const std::string& err) {
    throw GenICam::RuntimeException(("Formula cannot be evaluated: " + err).c_str(), __FILE__, __LINE__);
}

}  // namespace

// Needs no recompiling when symbol values change, because they are read anew during each
// evaluation.
int64_t CFormula::EvaluateInt(const IntReader& read) const {
    if (!m_compiled) NotCompiled(m_error);
    return Run<IntArith>(m_code, m_symbols, m_maxStack, read);
}

double CFormula::EvaluateFloat(const FloatReader& read) const {
    if (!m_compiled) NotCompiled(m_error);
    return Run<FloatArith>(m_code, m_symbols, m_maxStack, read);
}

}  // namespace impl
}  // namespace GenApi
