/*
 * Parses and evaluates report expressions, expands bracketed expressions inside memo texts, and
 * formats numbers and dates from picture strings. Lexer turns text into tokens, and Parser builds
 * a tree of ReportExprNode by recursive descent over precedence levels. ReportEvaluator caches
 * each tree by its source text and walks it, asking the resolver for fields and outside names, its
 * own table for assigned variables, and registered libraries for calls it does not handle itself.
 * Depth is bounded twice: by a nesting counter while parsing and by each finished node's depth.
 * Integer arithmetic stays in qint64 when both operands are ordinal and falls back to double on
 * overflow.
 */
#include "ReportExpression.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

// One node of a parsed tree. Nodes are shared read-only through ReportExprPtr and cached per
// source text, so one tree may be evaluated many times. items holds the operands: one for Unary
// and Assign, two for Binary, and any number for Call and Sequence.
struct ReportExprNode {
    enum class Kind { Number, Text, Name, Call, Unary, Binary, Assign, Sequence, Empty };
    Kind kind = Kind::Empty;
    QString text;            // the source text of the node
    QString name;            // Name, Call (upper case), Assign; operator of Unary and Binary
    Variant value;           // Number, Text
    QVector<ReportExprPtr> items;
    int depth = 1;           // the longest path to a leaf, so evaluation stays within the stack
};

namespace {

// Builds the error without throwing it; callers throw it. The message quotes the whole expression
// text, not just the token that failed.
EReportError syntaxError(const QString &text, const QString &what) {
    return EReportError(QStringLiteral("Expression error in \"%1\": %2").arg(text, what));
}

// Nesting of brackets, calls, signs and operators beyond this is refused: the
// parser and the evaluator recurse, and a hostile report must not exhaust the stack.
constexpr int MaxExpressionDepth = 256;

EReportError integerOverflow() { return EReportError(QStringLiteral("Integer overflow")); }

// A number used where an integer is needed; one beyond the 64-bit range is refused.
qint64 integerOf(double d) {
    // Both bounds are 2^63 as a double, so -2^63 itself, the minimum qint64, is allowed. NaN and
    // infinities are refused before the cast. Fractions truncate toward zero, so 7.9 gives 7 and
    // -7.9 gives -7.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw EReportError(QStringLiteral("%1 is not within the integer range").arg(d));
    return static_cast<qint64>(d);
}

// start and end are offsets into the source text; the parser uses them to cut each node's own
// text.
struct Token {
    enum class Kind { End, Number, Text, Name, Op } kind = Kind::End;
    QString text;      // operator or name as written
    Variant value;
    int start = 0;
    int end = 0;
};

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
// Dots and '#' may appear after the first character, so a dotted name such as Table.Field is one
// Name token; a name must still start with a letter or underscore.
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'#'; }

class Lexer {
public:
    explicit Lexer(const QString &text) : m_text(text) {}
    // Skips whitespace and reads one token, advancing m_pos. At the end of the text it returns End
    // on every later call.
    Token Next() {
        const int n = static_cast<int>(m_text.size());
        while (m_pos < n && m_text[m_pos].isSpace()) ++m_pos;
        Token t;
        t.start = m_pos;
        if (m_pos >= n) { t.end = m_pos; return t; }
        const QChar c = m_text[m_pos];
        if (c.isDigit()) {
            int p = m_pos;
            while (p < n && m_text[p].isDigit()) ++p;
            bool isFloat = false;
            // A point is a decimal point only when a digit follows, so "3.5" is one number. In
            // "3." the point is left over, and the check below refuses it as an unexpected
            // character.
            if (p + 1 < n && m_text[p] == u'.' && m_text[p + 1].isDigit()) {
                isFloat = true;
                ++p;
                while (p < n && m_text[p].isDigit()) ++p;
            }
            const QString digits = m_text.mid(m_pos, p - m_pos);
            t.kind = Token::Kind::Number;
            if (isFloat) {
                t.value = digits.toDouble();
            } else {
                bool ok = false;
                const qint64 v = digits.toLongLong(&ok);
                // An integer literal stays qint64 when it fits; "9223372036854775808" fails
                // toLongLong and becomes a double.
                t.value = ok ? Variant(v) : Variant(digits.toDouble());
            }
            m_pos = p;
        } else if (c == u'\'') {
            QString s;
            int p = m_pos + 1;
            for (;;) {
                if (p >= n) throw syntaxError(m_text, QStringLiteral("unterminated text"));
                if (m_text[p] == u'\'') {
                    // A doubled quote inside a text stands for one quote: 'it''s' reads as it's.
                    if (p + 1 < n && m_text[p + 1] == u'\'') { s += u'\''; p += 2; continue; }
                    ++p;
                    break;
                }
                s += m_text[p++];
            }
            t.kind = Token::Kind::Text;
            t.value = s;
            m_pos = p;
        } else if (isNameStart(c)) {
            int p = m_pos;
            while (p < n && isNameChar(m_text[p])) ++p;
            t.text = m_text.mid(m_pos, p - m_pos);
            const QString upper = t.text.toUpper();
            // Keyword operators match in any case and are stored upper-case, so the parser
            // compares only upper-case text; other names keep their case as written.
            t.kind = (upper == u"OR" || upper == u"AND" || upper == u"NOT" || upper == u"DIV" || upper == u"MOD")
                         ? Token::Kind::Op : Token::Kind::Name;
            if (t.kind == Token::Kind::Op) t.text = upper;
            m_pos = p;
        } else {
            // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
            static const char *twoChar[] = {":=", "<>", "<=", ">="};
            for (const char *op : twoChar) {
                if (m_text.mid(m_pos, 2) == QLatin1String(op)) {
                    t.kind = Token::Kind::Op;
                    t.text = QLatin1String(op);
                    m_pos += 2;
                    t.end = m_pos;
                    return t;
                }
            }
            // Any other character, such as '[' or '.', is refused, and the message quotes the
            // whole text.
            if (!QStringLiteral("+-*/=<>(),;").contains(c))
                throw syntaxError(m_text, QStringLiteral("unexpected character '%1'").arg(c));
            t.kind = Token::Kind::Op;
            t.text = c;
            ++m_pos;
        }
        t.end = m_pos;
        return t;
    }

private:
    // The lexer holds only a reference, so the text must outlive it. A copy of a Lexer duplicates
    // just the position, which statement() uses to look one token ahead.
    const QString &m_text;
    int m_pos = 0;
};

class Parser {
public:
    // Reads the first token at once, so m_tok always holds the current token that has not been
    // consumed yet.
    explicit Parser(const QString &text) : m_text(text), m_lexer(text) { advance(); }

    // Parses statements separated by ';' and allows empty statements and a trailing ';'. A single
    // statement is returned unwrapped: "a := 1" gives an Assign node, while "a := 1; a + 1" gives
    // a Sequence valued by its last item. An empty or ';'-only text yields an empty Sequence,
    // which evaluates to a default Variant.
    ReportExprPtr ParseAll() {
        auto seq = std::make_shared<ReportExprNode>();
        seq->kind = ReportExprNode::Kind::Sequence;
        seq->text = m_text;
        for (;;) {
            if (m_tok.kind == Token::Kind::End) break;
            if (isOp(u";")) { advance(); continue; }
            seq->items.append(statement());
            if (m_tok.kind == Token::Kind::End) break;
            // After a statement only the end or ';' may follow; the next pass of the loop consumes
            // the ';'.
            if (!isOp(u";")) throw syntaxError(m_text, QStringLiteral("';' expected"));
        }
        if (seq->items.size() == 1) return seq->items.first();
        deepen(*seq);
        return seq;
    }

private:
    bool isOp(QStringView op) const { return m_tok.kind == Token::Kind::Op && m_tok.text == op; }
    // Scope guard that counts the active expression() and unary() recursions. The constructor
    // throws once the count passes MaxExpressionDepth, and the destructor lowers the count as the
    // recursion unwinds.
    struct Nest {
        explicit Nest(Parser &p) : parser(p) {
            if (++parser.m_nesting > MaxExpressionDepth) throw EReportTooComplex(QStringLiteral("Выражение слишком сложное"));
        }
        ~Nest() { --parser.m_nesting; }
        Parser &parser;
    };
    // Sets a node's depth to one more than its deepest child and refuses trees deeper than
    // MaxExpressionDepth. It is called on every node that has children, after they are attached;
    // leaves keep depth 1, so "1 + 2" gets depth 2.
    static void deepen(ReportExprNode &n) {
        for (const auto &item : n.items) n.depth = std::max(n.depth, item->depth + 1);
        if (n.depth > MaxExpressionDepth) throw EReportTooComplex(QStringLiteral("Выражение слишком сложное"));
    }
    // Records where the consumed token ended before reading the next one, so make() can cut the
    // text of a node that has just been completed.
    void advance() { m_prevEnd = m_tok.end; m_tok = m_lexer.Next(); }
    std::shared_ptr<ReportExprNode> make(ReportExprNode::Kind kind, int start) {
        auto n = std::make_shared<ReportExprNode>();
        n->kind = kind;
        // For "(a + b) * c", start is at "(" and m_prevEnd is after "c", so the Binary node's text
        // is the whole "(a + b) * c".
        n->text = m_text.mid(start, m_prevEnd - start).trimmed();
        return n;
    }

    ReportExprPtr statement() {
        const int start = m_tok.start;
        if (m_tok.kind == Token::Kind::Name) {
            // Peeks at the token after the name on a copy of the lexer, leaving the real position
            // untouched. "x := 1" becomes an assignment, while "x = 1" or "x + 1" is parsed as an
            // expression starting from the name.
            Lexer peek = m_lexer;
            const Token next = peek.Next();
            if (next.kind == Token::Kind::Op && next.text == u":=") {
                const QString name = m_tok.text;
                // The two advances consume the name and the ':='.
                advance();
                advance();
                auto value = expression();
                auto n = make(ReportExprNode::Kind::Assign, start);
                n->name = name;
                n->items.append(value);
                deepen(*n);
                return n;
            }
        }
        return expression();
    }

    // Precedence runs from lowest to highest: OR, AND, comparisons, additive, multiplicative; past
    // the last level, unary() takes over. The loop makes each level left-associative, so "8 - 3 -
    // 2" builds (8 - 3) - 2 and gives 3. All comparisons share one level, so "a = b = c" compares
    // the Boolean result of a = b with c.
    ReportExprPtr binaryLevel(int level) {
        static const QVector<QStringList> levels = {
            {QStringLiteral("OR")},
            {QStringLiteral("AND")},
            {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">=")},
            {QStringLiteral("+"), QStringLiteral("-")},
            {QStringLiteral("*"), QStringLiteral("/"), QStringLiteral("DIV"), QStringLiteral("MOD")},
        };
        if (level >= levels.size()) return unary();
        const int start = m_tok.start;
        // start is taken before the left operand, so each Binary node's text covers the whole
        // chain built so far.
        ReportExprPtr left = binaryLevel(level + 1);
        while (m_tok.kind == Token::Kind::Op && levels[level].contains(m_tok.text)) {
            const QString op = m_tok.text;
            advance();
            ReportExprPtr right = binaryLevel(level + 1);
            auto n = make(ReportExprNode::Kind::Binary, start);
            n->name = op;
            n->items = {left, right};
            deepen(*n);
            left = n;
        }
        return left;
    }
    // Every bracket, argument and assigned value is parsed through here, so the Nest guard counts
    // how deeply they nest.
    ReportExprPtr expression() {
        const Nest nest(*this);
        return binaryLevel(0);
    }

    // Prefix signs and NOT bind tighter than any binary operator, so "NOT a = b" means (NOT a) =
    // b. A "+" sign is dropped and its operand is returned unwrapped.
    ReportExprPtr unary() {
        const int start = m_tok.start;
        if (isOp(u"-") || isOp(u"NOT") || isOp(u"+")) {
            const QString op = m_tok.text;
            advance();
            // Chains such as "- - - x" recurse without passing through expression(), so they are
            // counted here.
            const Nest nest(*this);
            auto operand = unary();
            if (op == u"+") return operand;
            auto n = make(ReportExprNode::Kind::Unary, start);
            n->name = op;
            n->items.append(operand);
            deepen(*n);
            return n;
        }
        return primary();
    }

    ReportExprPtr primary() {
        const int start = m_tok.start;
        switch (m_tok.kind) {
        case Token::Kind::Number:
        case Token::Kind::Text: {
            const bool number = m_tok.kind == Token::Kind::Number;
            const Variant v = m_tok.value;
            advance();
            auto n = make(number ? ReportExprNode::Kind::Number : ReportExprNode::Kind::Text, start);
            n->value = v;
            return n;
        }
        case Token::Kind::Name: {
            const QString name = m_tok.text;
            advance();
            // A name directly followed by "(" is a call. The name is upper-cased, so EvalCall and
            // the libraries compare against upper-case names.
            if (isOp(u"(")) {
                advance();
                auto n = std::make_shared<ReportExprNode>();
                n->kind = ReportExprNode::Kind::Call;
                n->name = name.toUpper();
                if (!isOp(u")")) {
                    for (;;) {
                        // A blank argument becomes an Empty node, so argument positions still line
                        // up: "F()" has no arguments, while "F(,)" has two empty ones.
                        if (isOp(u",") || isOp(u")")) {
                            n->items.append(std::make_shared<ReportExprNode>());   // an empty argument
                        } else {
                            n->items.append(expression());
                        }
                        if (isOp(u",")) { advance(); continue; }
                        break;
                    }
                }
                if (!isOp(u")")) throw syntaxError(m_text, QStringLiteral("')' expected"));
                advance();
                // The text is cut here rather than by make(), because the node was created before
                // its arguments were parsed.
                n->text = m_text.mid(start, m_prevEnd - start);
                deepen(*n);
                return n;
            }
            auto n = make(ReportExprNode::Kind::Name, start);
            n->name = name;
            return n;
        }
        case Token::Kind::Op:
            if (isOp(u"(")) {
                advance();
                auto inner = expression();
                if (!isOp(u")")) throw syntaxError(m_text, QStringLiteral("')' expected"));
                advance();
                // Brackets leave no node of their own, so the inner node's text does not include
                // them.
                return inner;
            }
            throw syntaxError(m_text, QStringLiteral("unexpected '%1'").arg(m_tok.text));
        case Token::Kind::End:
            break;
        }
        throw syntaxError(m_text, QStringLiteral("unexpected end"));
    }

    const QString &m_text;
    Lexer m_lexer;
    Token m_tok;
    int m_prevEnd = 0;
    int m_nesting = 0;
};

bool isTextual(const Variant &v) { return v.isString(); }

Variant numberResult(double d) {
    // A whole-number result below 9e15 in magnitude becomes an integer again, so 2.5 * 2 gives
    // qint64 5, while 2.5 + 1 stays 3.5.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) return Variant(static_cast<qint64>(d));
    return Variant(d);
}

// Two texts compare as texts. If either side is a non-empty text, each textual side is tried as a
// number, and one failure makes both sides compare as text: 'abc' against 5 compares "abc" with
// "5", while '10' against 9 compares 10 with 9 as numbers. Callers use only the sign of the
// result.
int compareValues(const Variant &a, const Variant &b) {
    if (isTextual(a) && isTextual(b)) return QString::compare(a.toString(), b.toString());
    if ((isTextual(a) && !a.toString().isEmpty()) || (isTextual(b) && !b.toString().isEmpty())) {
        bool okA = true, okB = true;
        if (isTextual(a)) a.toString().toDouble(&okA);
        if (isTextual(b)) b.toString().toDouble(&okB);
        if (!okA || !okB) return QString::compare(ReportValueText(a), ReportValueText(b));
    }
    const double x = ReportValueNumber(a), y = ReportValueNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool bothOrdinal(const Variant &a, const Variant &b) {
    auto ord = [](const Variant &v) { return v.isOrdinal() || v.isNullOrEmpty(); };
    // Integers, Null and Empty may take the integer path. Booleans are excluded explicitly, so
    // True + 1 goes through ReportValueNumber.
    return ord(a) && ord(b) && a.type() != Variant::Type::Boolean && b.type() != Variant::Type::Boolean;
}

// On the integer path Null and Empty count as 0, so Null + 5 gives the integer 5.
qint64 ord(const Variant &v) { return v.isNullOrEmpty() ? 0 : v.toInt64(); }

} // namespace

QString ReportValueText(const Variant &value) {
    // Arrays show as empty text; every other type uses Variant's own text conversion.
    if (value.type() == Variant::Type::Array) return QString();
    return value.toString();
}

double ReportValueNumber(const Variant &value) {
    switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
    case Variant::Type::Array:
        return 0;
    case Variant::Type::String: {
        bool ok = false;
        // A text is read first in the C locale's form and then in the current locale, so "1.5" is
        // read either way and "1,5" only where the locale uses a decimal comma. A text that reads
        // neither way counts as 0.
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok) return d;
        const double l = QLocale().toDouble(value.toString().trimmed(), &ok);
        return ok ? l : 0;
    }
    default:
        return value.toDouble();
    }
}

bool ReportValueTrue(const Variant &value) {
    switch (value.type()) {
    case Variant::Type::Boolean:
        return value.toBool();
    case Variant::Type::String: {
        const QString s = value.toString().trimmed();
        // A text is true when it is "True" in any case or reads as a nonzero number, so 'yes' is
        // false and ' 2 ' is true.
        return s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || ReportValueNumber(value) != 0;
    }
    default:
        return ReportValueNumber(value) != 0;
    }
}

// The default answers false, so SUM and COUNT fall back to EvalCall's own handling unless a
// resolver overrides it.
bool ReportNameResolver::Aggregate(const QString &, const ReportExprNode *, Variant &) { return false; }

QString ReportArgs::Text(int index) const {
    return index < m_nodes.size() ? m_nodes[index]->text : QString();
}

// Evaluates on each call: a function that reads an argument twice evaluates it twice, and IIF
// evaluates only the branch it returns.
Variant ReportArgs::Value(int index) const {
    if (index >= m_nodes.size() || m_nodes[index]->kind == ReportExprNode::Kind::Empty) return Variant::null();
    return m_evaluator.Evaluate(m_nodes[index].get());
}

ReportEvaluator::ReportEvaluator() = default;
ReportEvaluator::~ReportEvaluator() = default;

void ReportEvaluator::AddLibrary(ReportFunctionLibrary *library) {
    // Each library is added once. When several define the same name, the one added first answers.
    if (!m_libraries.contains(library)) m_libraries.append(library);
}

void ReportEvaluator::RemoveLibrary(ReportFunctionLibrary *library) { m_libraries.removeAll(library); }

// Trees are cached by their exact text, so a repeated formula is parsed once. A text that fails to
// parse throws before the insert and fails again on every call.
ReportExprPtr ReportEvaluator::Parse(const QString &text) {
    auto it = m_cache.constFind(text);
    if (it != m_cache.constEnd()) return it.value();
    Parser parser(text);
    ReportExprPtr node = parser.ParseAll();
    m_cache.insert(text, node);
    return node;
}

Variant ReportEvaluator::Evaluate(const QString &text) {
    return Evaluate(Parse(text).get());
}

// Names are stored upper-case, so variables match in any case.
void ReportEvaluator::SetVariable(const QString &name, const Variant &value) { m_variables.insert(name.toUpper(), value); }

bool ReportEvaluator::FindVariable(const QString &name, Variant &value) const {
    if (m_variables.isEmpty()) return false;   // no upper-case copy of every name asked for
    auto it = m_variables.constFind(name.toUpper());
    if (it == m_variables.constEnd()) return false;
    value = it.value();
    return true;
}

// Walks the tree recursively. The depth bound from parsing limits this recursion, so evaluation
// keeps no counter of its own.
Variant ReportEvaluator::Evaluate(const ReportExprNode *node) {
    using K = ReportExprNode::Kind;
    switch (node->kind) {
    case K::Empty:
        return Variant::null();
    case K::Number:
    case K::Text:
        return node->value;
    case K::Name:
        return EvalName(node);
    case K::Call:
        return EvalCall(node);
    case K::Assign: {
        // Writes the evaluator's variable table and yields the assigned value: "x := 2" evaluates
        // to 2, and later reads of X find it.
        const Variant v = Evaluate(node->items[0].get());
        SetVariable(node->name, v);
        return v;
    }
    case K::Sequence: {
        Variant v;
        for (const auto &item : node->items) v = Evaluate(item.get());
        return v;
    }
    case K::Unary: {
        const Variant v = Evaluate(node->items[0].get());
        if (node->name == u"NOT") return Variant(!ReportValueTrue(v));
        // -MinInt64 has no integer: it goes to floating point like a literal too big for one
        if (bothOrdinal(v, v) && ord(v) != std::numeric_limits<qint64>::min()) return Variant(-ord(v));
        // -(-2^63) is 2^63, which is beyond the 9e15 bound of numberResult, so it stays a double.
        return numberResult(-ReportValueNumber(v));
    }
    case K::Binary: {
        const QString &op = node->name;
        // OR and AND stop after the left side when it decides the result, and they always yield
        // Booleans: "1 AND F()" calls F only because the left side is true.
        if (op == u"OR") {
            if (ReportValueTrue(Evaluate(node->items[0].get()))) return Variant(true);
            return Variant(ReportValueTrue(Evaluate(node->items[1].get())));
        }
        if (op == u"AND") {
            if (!ReportValueTrue(Evaluate(node->items[0].get()))) return Variant(false);
            return Variant(ReportValueTrue(Evaluate(node->items[1].get())));
        }
        const Variant a = Evaluate(node->items[0].get());
        const Variant b = Evaluate(node->items[1].get());
        if (op == u"+") {
            // '+' joins texts when either side is text, so 'a' + 1 gives "a1" and '2' + 3 gives
            // "23", not 5.
            if (isTextual(a) || isTextual(b)) return Variant(ReportValueText(a) + ReportValueText(b));
            qint64 r = 0;
            // An integer overflow falls through to floating point instead of wrapping: MaxInt64 +
            // 1 gives about 9.22e18 as a double.
            if (bothOrdinal(a, b) && !__builtin_add_overflow(ord(a), ord(b), &r)) return Variant(r);
            return numberResult(ReportValueNumber(a) + ReportValueNumber(b));
        }
        if (op == u"-") {
            qint64 r = 0;
            if (bothOrdinal(a, b) && !__builtin_sub_overflow(ord(a), ord(b), &r)) return Variant(r);
            return numberResult(ReportValueNumber(a) - ReportValueNumber(b));
        }
        if (op == u"*") {
            qint64 r = 0;
            if (bothOrdinal(a, b) && !__builtin_mul_overflow(ord(a), ord(b), &r)) return Variant(r);
            return numberResult(ReportValueNumber(a) * ReportValueNumber(b));
        }
        if (op == u"/") {
            // '/' always gives a double, so 6 / 3 is the double 2, unlike the integer that '*' can
            // give.
            const double d = ReportValueNumber(b);
            if (d == 0) throw EReportError(QStringLiteral("Division by zero"));
            return Variant(ReportValueNumber(a) / d);
        }
        if (op == u"DIV" || op == u"MOD") {
            // Non-integer operands are truncated through integerOf, so 7.9 DIV 2 gives 3, and a
            // value beyond qint64 is refused. C++ division truncates toward zero, so -7 DIV 2
            // gives -3 and -7 MOD 2 gives -1.
            const qint64 x = bothOrdinal(a, a) ? ord(a) : integerOf(ReportValueNumber(a));
            const qint64 y = bothOrdinal(b, b) ? ord(b) : integerOf(ReportValueNumber(b));
            if (y == 0) throw EReportError(QStringLiteral("Division by zero"));
            if (y == -1) {
                // MinInt64 div -1 has no integer; any mod -1 is 0
                if (op == u"MOD") return Variant(qint64(0));
                if (x == std::numeric_limits<qint64>::min()) throw integerOverflow();
            }
            return Variant(op == u"DIV" ? x / y : x % y);
        }
        // Every remaining operator is a comparison. After the parser's table, only ">=" is left
        // for the last return.
        const int c = compareValues(a, b);
        if (op == u"=") return Variant(c == 0);
        if (op == u"<>") return Variant(c != 0);
        if (op == u"<") return Variant(c < 0);
        if (op == u">") return Variant(c > 0);
        if (op == u"<=") return Variant(c <= 0);
        return Variant(c >= 0);
    }
    }
    return Variant();
}

// Fields come before variables, so a variable named like a field is hidden when read. A name
// nobody answers gives Null, not an error.
Variant ReportEvaluator::EvalName(const ReportExprNode *node) {
    Variant v;
    if (m_resolver && m_resolver->ResolveField(node->name, v)) return v;
    if (FindVariable(node->name, v)) return v;
    if (m_resolver && m_resolver->ResolveOther(node->name, v)) return v;
    return Variant::null();
}

// Built-ins are checked before the libraries, so a library cannot replace IIF, STR, COPY or the
// others. Arguments are evaluated only when a built-in reads them.
Variant ReportEvaluator::EvalCall(const ReportExprNode *node) {
    const QString &name = node->name;
    ReportArgs args(*this, node->items);
    auto need = [&](int n) {
        if (args.Count() < n) throw EReportError(QStringLiteral("Not enough arguments for %1").arg(name));
    };
    if (name == u"IIF") {
        need(3);
        return ReportValueTrue(args.Value(0)) ? args.Value(1) : args.Value(2);
    }
    if (name == u"STR") { need(1); return Variant(ReportValueText(args.Value(0))); }
    // COPY counts from 1, so COPY('abcdef', 2, 3) gives "bcd". A start below 1 is treated as 1
    // without shortening the count, so COPY('abcdef', 0, 2) gives "ab". A count of zero or less,
    // or a start past the end, gives empty text.
    if (name == u"COPY") {
        need(3);
        const QString s = ReportValueText(args.Value(0));
        const qint64 from = integerOf(ReportValueNumber(args.Value(1)));
        const qint64 count = integerOf(ReportValueNumber(args.Value(2)));
        if (count <= 0 || from > s.size()) return Variant(QString());
        const qint64 start = std::max<qint64>(from, 1) - 1;
        return Variant(s.mid(start, count));
    }
    if (name == u"UPPERCASE") { need(1); return Variant(ReportValueText(args.Value(0)).toUpper()); }
    if (name == u"TRIM") { need(1); return Variant(ReportValueText(args.Value(0)).trimmed()); }
    if (name == u"FORMATFLOAT") {
        need(2);
        return Variant(FormatFloatPicture(ReportValueText(args.Value(0)), ReportValueNumber(args.Value(1))));
    }
    if (name == u"FORMATDATETIME") {
        need(2);
        return Variant(FormatDateTimePicture(ReportValueText(args.Value(0)), ReportValueNumber(args.Value(1))));
    }
    // The resolver gets the argument unevaluated, so it can aggregate it over rows. Without a
    // range, COUNT gives 0 and SUM gives its argument's current value, or 0 when it has no
    // argument.
    if (name == u"SUM" || name == u"COUNT") {
        Variant v;
        const ReportExprNode *arg = node->items.isEmpty() ? nullptr : node->items[0].get();
        if (m_resolver && m_resolver->Aggregate(name, arg, v)) return v;
        if (name == u"COUNT") return Variant(qint64(0));
        return arg ? Evaluate(arg) : Variant(qint64(0));
    }
    for (ReportFunctionLibrary *lib : std::as_const(m_libraries)) {
        if (lib->HasFunction(name)) return lib->Call(name, args);
    }
    throw EReportError(QStringLiteral("Unknown function %1").arg(name));
}

struct ReportEvaluator::ExpandedText {
    // Literal pieces and expressions, alternating: literal[0], expr[0], literal[1], ...
    QStringList literals;
    // literals always holds exactly one more entry than expressions, which is why ExpandText can
    // read literals[k + 1].
    QVector<ReportExprPtr> expressions;
};

// Splits a memo text at top-level [ ] pairs and parses each inner text through Parse; the split is
// cached per text.
const ReportEvaluator::ExpandedText &ReportEvaluator::SplitText(const QString &text) {
    auto it = m_textCache.constFind(text);
    if (it != m_textCache.constEnd()) return *it.value();
    auto parts = std::make_shared<ExpandedText>();
    QString literal;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        if (text[i] != u'[') { literal += text[i++]; continue; }
        // find the closing bracket outside quoted texts and inner brackets
        int depth = 1, j = i + 1;
        bool quoted = false;
        for (; j < n; ++j) {
            const QChar c = text[j];
            if (c == u'\'') quoted = !quoted;
            else if (!quoted && c == u'[') ++depth;
            else if (!quoted && c == u']' && --depth == 0) break;
        }
        // An opening "[" without its "]" makes the whole text an error; a lone "]" outside any
        // bracket is kept as literal text.
        if (j >= n) throw syntaxError(text, QStringLiteral("']' expected"));
        parts->literals.append(literal);
        literal.clear();
        parts->expressions.append(Parse(text.mid(i + 1, j - i - 1)));
        i = j + 1;
    }
    parts->literals.append(literal);
    m_textCache.insert(text, parts);
    return *parts;
}

QString ReportEvaluator::ExpandText(const QString &text) {
    // A text without "[" is returned as is and never cached.
    if (!text.contains(u'[')) return text;
    const ExpandedText &parts = SplitText(text);
    QString out = parts.literals[0];
    for (int k = 0; k < parts.expressions.size(); ++k) {
        out += ReportValueText(Evaluate(parts.expressions[k].get()));
        out += parts.literals[k + 1];
    }
    return out;
}

// ---- number and date pictures ---------------------------------------------

namespace {

// Splits a picture at each ';' outside quotes and keeps the quotes in the sections for
// formatSection: "0.00;(0.00);'zero'" gives three sections.
QStringList splitSections(const QString &format) {
    QStringList sections;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            cur += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            cur += c;
        } else if (c == u';') {
            sections.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    sections.append(cur);
    return sections;
}

// The span from the first to the last placeholder outside quotes sets the number's shape, and the
// text around it is literal with the quotes removed. A '0' sets a minimum width, a '#' only allows
// further fraction digits, and a ',' in the integer part groups by threes. For "#,##0.0#" and
// 1234.5: two fraction digits give "1234.50", trimming to the one required digit gives "1234.5",
// and grouping then inserts the Russian group separator and decimal comma.
QString formatSection(const QString &section, double value, bool withSign) {
    // Literal prefix and suffix around the run of placeholders.
    int first = -1, last = -1;
    QChar quote;
    for (int i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (!quote.isNull()) { if (c == quote) quote = QChar(); continue; }
        if (c == u'\'' || c == u'"') { quote = c; continue; }
        if (c == u'0' || c == u'#' || c == u'.' || c == u',') {
            if (first < 0) first = i;
            last = i;
        }
    }
    auto literal = [](const QString &s) {
        QString out;
        QChar q;
        for (QChar c : s) {
            if (!q.isNull()) { if (c == q) q = QChar(); else out += c; continue; }
            if (c == u'\'' || c == u'"') { q = c; continue; }
            out += c;
        }
        return out;
    };
    // A section without placeholders prints only its literal text, so the section "'nil'" prints
    // nil whatever the value.
    if (first < 0) return literal(section);
    const QString body = section.mid(first, last - first + 1);
    const int point = body.indexOf(u'.');
    const QString intPart = point < 0 ? body : body.left(point);
    const QString fracPart = point < 0 ? QString() : body.mid(point + 1);
    const bool thousands = intPart.contains(u',');
    const int minInt = static_cast<int>(intPart.count(u'0'));
    const int minFrac = static_cast<int>(fracPart.count(u'0'));
    const int maxFrac = static_cast<int>(fracPart.count(u'0') + fracPart.count(u'#'));

    const double a = std::fabs(value);
    QString digits = QString::number(a, 'f', maxFrac);
    QString ip = digits, fp;
    const int dot = digits.indexOf(u'.');
    if (dot >= 0) { ip = digits.left(dot); fp = digits.mid(dot + 1); }
    while (fp.size() > minFrac && fp.endsWith(u'0')) fp.chop(1);
    // With no '0' before the point, a zero integer part disappears: "#.##" shows 0.5 as ",5".
    if (ip == u"0" && minInt == 0) ip.clear();
    while (ip.size() < minInt) ip.prepend(u'0');
    // "," and "." of a picture stand for the separators as Russian writes them.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (thousands && ip.size() > 3) {
        const QString sep = russian.groupSeparator();
        QString grouped;
        for (int i = 0; i < ip.size(); ++i) {
            if (i > 0 && (ip.size() - i) % 3 == 0) grouped += sep;
            grouped += ip[i];
        }
        ip = grouped;
    }
    QString number = ip;
    if (!fp.isEmpty()) number += russian.decimalPoint() + fp;
    // A minus appears only when withSign is set and a nonzero digit survives rounding, so -0.001
    // with "0.00" shows "0.00", not "-0.00".
    const bool negative = withSign && value < 0 && (ip + fp).contains(QRegularExpression(QStringLiteral("[1-9]")));
    return literal(section.left(first)) + (negative ? QStringLiteral("-") : QString()) + number +
           literal(section.mid(last + 1));
}

} // namespace

QString FormatFloatPicture(const QString &format, double value) {
    if (format.isEmpty()) return Variant(value).toString();
    const QStringList sections = splitSections(format);
    // The third section serves exactly zero, the second serves negatives, and the first serves
    // everything else. Only the first gets an automatic minus, so "0;(0)" shows -5 as "(5)".
    if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) return formatSection(sections[2], value, false);
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) return formatSection(sections[1], value, false);
    return formatSection(sections[0], value, true);
}

QString FormatDateTimePicture(const QString &format, double dateValue) {
    // beyond the years 1..9999 there is no calendar date to show
    if (!std::isfinite(dateValue) || std::fabs(dateValue) > 3e6)
        throw EReportError(QStringLiteral("%1 is not a valid date").arg(dateValue));
    const QDateTime dt = DateValue::toDateTime(dateValue);
    const QDate d = dt.date();
    const QTime t = dt.time();
    const QLocale locale;
    QString out;
    const int n = static_cast<int>(format.size());
    bool afterHour = false;
    // Reads the format in runs of one repeated letter, in any case, and replaces each run with a
    // date or time part. Quoted texts are copied without their quotes, and an unclosed quote runs
    // to the end. Letters that are not listed, and other characters, are copied as written.
    for (int i = 0; i < n;) {
        const QChar c = format[i];
        const QChar lc = c.toLower();
        if (c == u'\'' || c == u'"') {
            int j = format.indexOf(c, i + 1);
            if (j < 0) j = n;
            out += format.mid(i + 1, j - i - 1);
            i = j + 1;
            continue;
        }
        int run = 1;
        while (i + run < n && format[i + run].toLower() == lc) ++run;
        if (lc == u'y') {
            // "y" and "yy" give the last two digits of the year; any longer run gives the full
            // year padded to four digits.
            out += run <= 2 ? QString::number(d.year() % 100).rightJustified(2, u'0') : QString::number(d.year()).rightJustified(4, u'0');
        } else if (lc == u'm') {
            // "m" or "mm" right after an hour means minutes, so "hh:mm" shows minutes while
            // "dd.mm" shows the month. Three or more "m" give the locale's standalone month names.
            if (afterHour && run <= 2) {
                out += run == 2 ? QString::number(t.minute()).rightJustified(2, u'0') : QString::number(t.minute());
            } else if (run >= 4) {
                out += locale.standaloneMonthName(d.month(), QLocale::LongFormat);
            } else if (run == 3) {
                out += locale.standaloneMonthName(d.month(), QLocale::ShortFormat);
            } else {
                out += run == 2 ? QString::number(d.month()).rightJustified(2, u'0') : QString::number(d.month());
            }
        } else if (lc == u'd') {
            if (run >= 4) out += locale.dayName(d.dayOfWeek(), QLocale::LongFormat);
            else if (run == 3) out += locale.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else out += run == 2 ? QString::number(d.day()).rightJustified(2, u'0') : QString::number(d.day());
        } else if (lc == u'h') {
            out += run >= 2 ? QString::number(t.hour()).rightJustified(2, u'0') : QString::number(t.hour());
        } else if (lc == u'n') {
            out += run >= 2 ? QString::number(t.minute()).rightJustified(2, u'0') : QString::number(t.minute());
        } else if (lc == u's') {
            out += run >= 2 ? QString::number(t.second()).rightJustified(2, u'0') : QString::number(t.second());
        } else if (lc == u'z') {
            out += run >= 3 ? QString::number(t.msec()).rightJustified(3, u'0') : QString::number(t.msec());
        } else if (c == u'/') {
            // Each '/' prints as '.', so "dd/mm/yyyy" comes out with points.
            out += QString(run, u'.');
        } else {
            out += QString(run, c);
        }
        // An hour sets the flag, spaces and colons keep it, and any other run clears it. Quoted
        // literals skip this step and leave the flag as it was.
        if (lc == u'h') afterHour = true;
        else if (lc != u' ' && lc != u':') afterHour = false;
        i += run;
    }
    return out;
}
