// The expression compiler: lexer, recursive-descent parser with the reference precedence, and
// the constant folding the reference macro compiler does.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/expr_ast.h"
#include "xbase/expression.h"
#include "xbase/numeric.h"

namespace orva::xbase {

namespace {

// Turns expression text into a tree of nodes made by a Program. The parser takes one token at a
// time from the lexer and descends from assignment through the operator levels down to primaries,
// folding constant parts as it builds them. Syntax errors travel as an exception of their own and
// leave parseProgram as a null pointer, while a target that cannot be assigned is merely flagged
// in the program. A last walk over the folded tree limits its depth and notes facts about its
// calls. Folding has to agree with the evaluator, because a folded node is not evaluated again.
enum class Tok : uint8_t {
  End, Number, String, Date, Timestamp, True, False, Nil, Ident,
  LParen, RParen, LBracket, RBracket, LBrace, RBrace, Pipe, Comma, Colon, Arrow, HashArrow,
  Assign, PlusEq, MinusEq, MultEq, DivEq, ModEq, PowEq,
  Or, And, Not,
  Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Dollar,
  Plus, Minus, Mult, Div, Mod, Pow, Inc, Dec, Amp, At,
  Bad,
};

// Identifiers fill text, while literals, strings included, fill value. The lexer resets the whole
// token before reading the next one.
struct Token {
  Tok t = Tok::End;
  std::string text;   // identifier (upper case) / string contents
  Value value;        // literals
};

// The cast is needed because isalpha() is undefined for negative values, which plain char gives
// for bytes above 127 on many platforms.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Holds a view, so the text must outlive the lexer. next() returns false for text that forms no
// token, and gives End with true at the end of the input. Two flags remember the token before,
// because the meaning of "[" and of a dot after a name depends on it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  bool next(Token& tok) {
    tok = Token();
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    if (i_ >= s_.size()) {
      tok.t = Tok::End;
      return true;
    }
    const char c = s_[i_];
    // Both flags describe the token before, so they are copied and then reset. A branch below sets
    // afterOperand_ again when its own token can end an operand.
    const bool afterOperand = afterOperand_;
    const bool afterAmp = afterAmp_;
    afterOperand_ = false;
    afterAmp_ = c == '&';
    // Numbers (and 0x.., 0d..)
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      // A dot counts as a number only with a digit behind it: .5 comes here, .T. goes to dotted().
      afterOperand_ = true;
      return number(tok);
    }
    if (identStart(c)) {
      // d"..." / t"..." / e"..."
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '"' && (c == 'd' || c == 'D' || c == 't' || c == 'T' || c == 'e' || c == 'E')) {
        // The quote has to follow the letter directly. With a blank between them, d is an ordinary
        // name.
        afterOperand_ = true;
        return prefixedString(tok, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      }
      size_t j = i_;
      while (j < s_.size() && identChar(s_[j])) ++j;
      tok.t = Tok::Ident;
      tok.text.assign(s_.substr(i_, j - i_));
      // Names are stored in upper case, so the parser can compare them with plain string equality.
      for (char& ch : tok.text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      i_ = j;
      // &name. : the dot ends the macro's name.
      if (afterAmp && i_ < s_.size() && s_[i_] == '.') ++i_;
      if (tok.text == "NIL") tok.t = Tok::Nil;
      afterOperand_ = true;
      return true;
    }
    // After an operand "[" opens an index, elsewhere a string: a[1] reads an element, while [abc]
    // is the text abc. These strings have no escapes; they end at the first closing mark, and a
    // missing one is an error.
    if (c == '"' || c == '\'' || (c == '[' && !afterOperand)) {
      const char close = c == '[' ? ']' : c;
      const size_t end = s_.find(close, i_ + 1);
      if (end == std::string_view::npos) return false;
      tok.t = Tok::String;
      tok.value = Value::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      afterOperand_ = true;
      return true;
    }
    if (c == '.') return dotted(tok);
    // Near the end of the text compare() sees fewer than two characters and reports a difference,
    // so no length check is needed.
    auto two = [&](const char* p) { return s_.compare(i_, 2, p) == 0; };
    auto set = [&](Tok t, size_t n) {
      tok.t = t;
      i_ += n;
      return true;
    };
    switch (c) {
      case '(': return set(Tok::LParen, 1);
      case ')': afterOperand_ = true; return set(Tok::RParen, 1);
      case '[': return set(Tok::LBracket, 1);
      case ']': afterOperand_ = true; return set(Tok::RBracket, 1);
      case '{': return set(Tok::LBrace, 1);
      case '}': afterOperand_ = true; return set(Tok::RBrace, 1);
      case '|': return set(Tok::Pipe, 1);
      case ',': return set(Tok::Comma, 1);
      case ':': return two(":=") ? set(Tok::Assign, 2) : set(Tok::Colon, 1);
      case '-':
        if (two("->")) return set(Tok::Arrow, 2);
        // ++ and -- pass the earlier state on: after a++ a "[" still opens an index, and after a
        // leading ++ it still opens a string.
        if (two("--")) { afterOperand_ = afterOperand; return set(Tok::Dec, 2); }
        if (two("-=")) return set(Tok::MinusEq, 2);
        return set(Tok::Minus, 1);
      case '+':
        if (two("++")) { afterOperand_ = afterOperand; return set(Tok::Inc, 2); }
        if (two("+=")) return set(Tok::PlusEq, 2);
        return set(Tok::Plus, 1);
      case '*':
        // The longest form is tried first, so a **= 2 gives one PowEq and not Pow followed by Eq.
        if (two("**")) return s_.compare(i_, 3, "**=") == 0 ? set(Tok::PowEq, 3) : set(Tok::Pow, 2);
        if (two("*=")) return set(Tok::MultEq, 2);
        return set(Tok::Mult, 1);
      case '/': return two("/=") ? set(Tok::DivEq, 2) : set(Tok::Div, 1);
      case '%': return two("%=") ? set(Tok::ModEq, 2) : set(Tok::Mod, 1);
      case '^': return two("^=") ? set(Tok::PowEq, 2) : set(Tok::Pow, 1);
      case '=':
        if (two("==")) return set(Tok::ExactEq, 2);
        if (two("=>")) return set(Tok::HashArrow, 2);
        return set(Tok::Eq, 1);
      case '!': return two("!=") ? set(Tok::Ne, 2) : set(Tok::Not, 1);
      case '#': return set(Tok::Ne, 1);
      case '<':
        if (two("<>")) return set(Tok::Ne, 2);
        if (two("<=")) return set(Tok::Le, 2);
        return set(Tok::Lt, 1);
      case '>': return two(">=") ? set(Tok::Ge, 2) : set(Tok::Gt, 1);
      case '$': return set(Tok::Dollar, 1);
      case '&': return set(Tok::Amp, 1);
      case '@': return set(Tok::At, 1);
      default: return false;
    }
  }

 private:
  bool number(Token& tok) {
    const size_t start = i_;
    // Hex and date literals.
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      size_t j = i_ + 2;
      uint64_t v = 0;
      while (j < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[j]))) {
        const char h = s_[j];
        // For 0x1F the value goes from 1 to 16 + 15 = 31. The bits are later taken as signed, so
        // sixteen F digits give -1.
        v = (v << 4) + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::toupper(h) - 'A' + 10));
        ++j;
      }
      // "0x" without a digit behind it is an error.
      if (j == i_ + 2) return false;
      i_ = j;
      tok.t = Tok::Number;
      tok.value = Value::integer(static_cast<int64_t>(v), constantIntWidth(static_cast<int64_t>(v)));
      // A letter or underscore right after the digits spoils the literal, as in 0x1G.
      return !(i_ < s_.size() && identChar(s_[i_]));
    }
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'd' || s_[i_ + 1] == 'D')) {
      size_t j = i_ + 2;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
      // Exactly eight digits are required, with no letter or underscore after them.
      if (j - i_ - 2 != 8 || (j < s_.size() && identChar(s_[j]))) return false;
      const std::string_view digits = s_.substr(i_ + 2, 8);
      int32_t julian = 0;
      // Eight zeros mean the empty date with day number 0. For other digits a 0 from stod() marks
      // an impossible date, so the two cases have to be separated before the call.
      if (digits != "00000000") {
        julian = stod(digits);
        if (julian == 0) return false;
      }
      i_ = j;
      tok.t = Tok::Date;
      tok.value = Value::date(julian);
      return true;
    }
    size_t j = i_;
    int intDigits = 0, decDigits = 0;
    while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
      ++j;
      ++intDigits;
    }
    bool hasDot = false;
    // The dot belongs to the number only when a digit follows. In 5.AND.x a letter follows, so the
    // dot stays unread and starts the next token.
    if (j < s_.size() && s_[j] == '.' && j + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j + 1]))) {
      hasDot = true;
      ++j;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
        ++j;
        ++decDigits;
      }
    } else if (j < s_.size() && s_[j] == '.' && !(j + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j + 1])))) {
      return false;  // "1." and "1..2"
    }
    const std::string text(s_.substr(start, j - start));
    i_ = j;
    tok.t = Tok::Number;
    if (!hasDot) {
      // Integer literal; beyond 64 bits it becomes a double of width digits + 1.
      uint64_t v = 0;
      bool overflow = false;
      for (char ch : text) {
        const uint64_t d = static_cast<uint64_t>(ch - '0');
        // Tests v * 10 + d against INT64_MAX without computing it. For v = 922337203685477580 the
        // digit 7 passes and gives exactly INT64_MAX; with 8 the quotient drops to
        // 922337203685477579 and the overflow is seen.
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
      }
      if (!overflow) {
        tok.value = Value::integer(static_cast<int64_t>(v), constantIntWidth(static_cast<int64_t>(v)));
      } else {
        const double d = std::strtod(text.c_str(), nullptr);
        tok.value = Value::number(d, intDigits < 10 ? defaultDoubleWidth(d) : intDigits + 1, 0);
      }
    } else {
      const double d = std::strtod(text.c_str(), nullptr);
      // The decimals are those written, so 12.50 keeps two. With ten or more digits before the
      // dot, their count replaces the default width.
      tok.value = Value::number(d, intDigits < 10 ? defaultDoubleWidth(d) : intDigits, decDigits);
    }
    return true;
  }

  bool prefixedString(Token& tok, char kind) {
    // The search begins behind the prefix letter and the opening quote.
    const size_t end = s_.find('"', i_ + 2);
    if (end == std::string_view::npos) return false;
    const std::string_view body = s_.substr(i_ + 2, end - i_ - 2);
    i_ = end + 1;
    if (kind == 'E') {
      std::string out;
      for (size_t k = 0; k < body.size(); ++k) {
        if (body[k] == '\\' && k + 1 < body.size()) {
          const char e = body[++k];
          // A backslash before n, t, r or 0 gives newline, tab, carriage return or the zero
          // character. Before another character it is dropped, so two backslashes give one. A
          // backslash that ends the text is kept.
          out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e);
        } else {
          out.push_back(body[k]);
        }
      }
      tok.t = Tok::String;
      tok.value = Value::string(out);
      return true;
    }
    // d"YYYY-MM-DD", t"YYYY-MM-DD[ HH:MM[:SS[.fff]]]"
    std::string_view datePart = body;
    std::string_view timePart;
    // The first blank or T separates the date from the time; without one the whole text is the
    // first part.
    const size_t sp = body.find_first_of(" T");
    if (sp != std::string_view::npos) {
      datePart = body.substr(0, sp);
      timePart = body.substr(sp + 1);
    }
    if (kind == 'T' && datePart.find(':') != std::string_view::npos && timePart.empty()) {
      // t"hh:mm[:ss[.fff]]": a time without a date.
      const int32_t ms = timeToMillis(datePart);
      if (ms < 0) return false;
      tok.t = Tok::Timestamp;
      // A time alone is stored with day number 0.
      tok.value = Value::timestamp(0, ms);
      return true;
    }
    int y = 0, m = 0, d = 0;
    char sep1 = 0, sep2 = 0;
    std::string dp(datePart);
    // All five conversions must succeed. The separators may be any character, so 2024/01/31 reads
    // like 2024-01-31. The copy in dp supplies the terminating zero that sscanf() needs.
    if (std::sscanf(dp.c_str(), "%4d%c%2d%c%2d", &y, &sep1, &m, &sep2, &d) != 5) return false;
    const int32_t julian = julianFromCivil(y, m, d);
    // Day number 0 marks an impossible date here; this form cannot write the empty date.
    if (julian == 0) return false;
    if (kind == 'D') {
      // A d"..." literal may not carry a time. A t"..." literal without one gets 0 milliseconds,
      // that is midnight.
      if (!timePart.empty()) return false;
      tok.t = Tok::Date;
      tok.value = Value::date(julian);
      return true;
    }
    int32_t ms = 0;
    if (!timePart.empty()) {
      ms = timeToMillis(timePart);
      if (ms < 0) return false;
    }
    tok.t = Tok::Timestamp;
    tok.value = Value::timestamp(julian, ms);
    return true;
  }

  bool dotted(Token& tok) {
    // .T. .F. .Y. .N. .AND. .OR. .NOT.
    size_t j = i_ + 1;
    while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j]))) ++j;
    // There must be at least one letter and a closing dot, otherwise this is no token.
    if (j >= s_.size() || s_[j] != '.' || j == i_ + 1) return false;
    std::string w(s_.substr(i_ + 1, j - i_ - 1));
    for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The closing dot is consumed with the word, so .T..AND. splits into two tokens.
    i_ = j + 1;
    if (w == "T" || w == "Y") { tok.t = Tok::True; afterOperand_ = true; return true; }
    if (w == "F" || w == "N") { tok.t = Tok::False; afterOperand_ = true; return true; }
    if (w == "AND") { tok.t = Tok::And; return true; }
    if (w == "OR") { tok.t = Tok::Or; return true; }
    if (w == "NOT") { tok.t = Tok::Not; return true; }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool afterOperand_ = false;
  bool afterAmp_ = false;  // the token before was &
};

// Carries no details. The lexer reports failure by its return value, and advance() turns that into
// this exception.
struct SyntaxError {};

// cur_ is the single token of lookahead. A parsing method starts with cur_ on its first token and
// leaves it on the first token it did not use. Nodes come from the Program, so an abandoned parse
// has none of its own to free.
class Parser {
 public:
  Parser(std::string_view text, const FunctionRegistry& reg, Program& prog) : lex_(text), reg_(reg), prog_(prog) {}

  Node* parseAll() {
    advance();
    Node* n = expr();
    // Text left over after a complete expression is an error, as in "a b".
    if (cur_.t != Tok::End) throw SyntaxError();
    return n;
  }

 private:
  // Limits the recursion of the parser itself. expr, notExpr, unary and primary count one level
  // each, so a pair of parentheses uses four. When the limit throws, the count is not taken back,
  // which does no harm because the exception ends the whole parse.
  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > Expression::kMaxNesting) throw SyntaxError();
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  void advance() {
    if (!lex_.next(cur_)) throw SyntaxError();
  }
  bool accept(Tok t) {
    if (cur_.t != t) return false;
    advance();
    return true;
  }
  void expect(Tok t) {
    if (!accept(t)) throw SyntaxError();
  }

  Node* constant(Value v) {
    Node* n = prog_.make(NodeKind::Const);
    n->value = std::move(v);
    return n;
  }

  // Var is accepted here before expr() or postfix() may turn it into a Memvar.
  static bool isLvalue(const Node* n) {
    return n->kind == NodeKind::Var || n->kind == NodeKind::Field || n->kind == NodeKind::Memvar ||
           n->kind == NodeKind::Index || n->kind == NodeKind::Param || n->kind == NodeKind::Macro;
  }

  Node* expr() {
    Depth d(*this);
    Node* lhs = orExpr();
    Tok t = cur_.t;
    BinOp op = BinOp::Plus;
    bool compound = true;
    switch (t) {
      case Tok::Assign: compound = false; break;
      case Tok::PlusEq: op = BinOp::Plus; break;
      case Tok::MinusEq: op = BinOp::Minus; break;
      case Tok::MultEq: op = BinOp::Mult; break;
      case Tok::DivEq: op = BinOp::Div; break;
      case Tok::ModEq: op = BinOp::Mod; break;
      case Tok::PowEq: op = BinOp::Power; break;
      default: return lhs;
    }
    advance();
    // Calling expr() again makes assignment group from the right: a := b := 1 is a := (b := 1).
    Node* rhs = expr();
    // A bad target does not stop the parse, so the rest is still checked for syntax. tryCompile()
    // refuses the program later, and TYPE() answers "UI".
    if (!isLvalue(lhs)) prog_.badLvalue = true;
    // A bare name as the target of an assignment is a memvar (the field is not touched).
    if (lhs->kind == NodeKind::Var) lhs->kind = NodeKind::Memvar;
    Node* n = prog_.make(NodeKind::Assign);
    n->hasOp = compound;
    n->op = op;
    n->kids = {lhs, rhs};
    return n;
  }

  // The weakest operator above assignment: in a .OR. b .AND. c the second andExpr() call takes b
  // .AND. c as a whole. Folding after each pair keeps the left side as small as possible.
  Node* orExpr() {
    Node* l = andExpr();
    while (cur_.t == Tok::Or) {
      advance();
      Node* r = andExpr();
      l = fold(binaryNode(NodeKind::Or, l, r));
    }
    return l;
  }

  Node* andExpr() {
    Node* l = notExpr();
    while (cur_.t == Tok::And) {
      advance();
      Node* r = notExpr();
      l = fold(binaryNode(NodeKind::And, l, r));
    }
    return l;
  }

  Node* notExpr() {
    Depth d(*this);
    // At this level the negation covers a whole comparison: .NOT. a = b means .NOT. (a = b).
    if (cur_.t == Tok::Not) {
      advance();
      Node* n = prog_.make(NodeKind::Not);
      n->kids = {notExpr()};
      return fold(n);
    }
    return equality();
  }

  // The default op is only a filler for .AND. and .OR., which the evaluator tells apart by node
  // kind.
  Node* binaryNode(NodeKind k, Node* l, Node* r, BinOp op = BinOp::Plus) {
    Node* n = prog_.make(k);
    n->op = op;
    n->kids = {l, r};
    return n;
  }

  Node* equality() {
    Node* l = relational();
    for (;;) {
      BinOp op;
      if (cur_.t == Tok::Eq) op = BinOp::Equal;
      else if (cur_.t == Tok::ExactEq) op = BinOp::ExactEqual;
      else if (cur_.t == Tok::Ne) op = BinOp::NotEqual;
      else return l;
      advance();
      // Comparisons are built without fold(), so even 1 = 1 is decided at run time. Ordering binds
      // tighter than equality: a = b < c is a = (b < c).
      l = binaryNode(NodeKind::Binary, l, relational(), op);
    }
  }

  Node* relational() {
    Node* l = additive();
    for (;;) {
      BinOp op;
      if (cur_.t == Tok::Lt) op = BinOp::Less;
      else if (cur_.t == Tok::Le) op = BinOp::LessEq;
      else if (cur_.t == Tok::Gt) op = BinOp::Greater;
      else if (cur_.t == Tok::Ge) op = BinOp::GreaterEq;
      else if (cur_.t == Tok::Dollar) op = BinOp::In;
      else return l;
      advance();
      l = binaryNode(NodeKind::Binary, l, additive(), op);
    }
  }

  Node* additive() {
    Node* l = multiplicative();
    for (;;) {
      BinOp op;
      if (cur_.t == Tok::Plus) op = BinOp::Plus;
      else if (cur_.t == Tok::Minus) op = BinOp::Minus;
      else return l;
      advance();
      // Grouping from the left decides what can be folded: 1 + 2 + x becomes 3 + x, but x + 1 + 2
      // stays (x + 1) + 2.
      l = fold(binaryNode(NodeKind::Binary, l, multiplicative(), op));
    }
  }

  Node* multiplicative() {
    Node* l = power();
    for (;;) {
      BinOp op;
      if (cur_.t == Tok::Mult) op = BinOp::Mult;
      else if (cur_.t == Tok::Div) op = BinOp::Div;
      else if (cur_.t == Tok::Mod) op = BinOp::Mod;
      else return l;
      advance();
      l = fold(binaryNode(NodeKind::Binary, l, power(), op));
    }
  }

  Node* power() {
    Node* l = unary();
    while (cur_.t == Tok::Pow) {
      advance();
      // Both operands are unary, so -2 ^ 2 is (-2) ^ 2, which is 4. Grouping is from the left, so
      // 2 ^ 3 ^ 2 is 8 ^ 2, which is 64. Powers are left to the run time.
      l = binaryNode(NodeKind::Binary, l, unary(), BinOp::Power);
    }
    return l;
  }

  Node* unary() {
    Depth d(*this);
    if (accept(Tok::Minus)) {
      Node* n = prog_.make(NodeKind::Negate);
      n->kids = {unary()};
      return fold(n);
    }
    // A leading plus makes no node, so it neither changes nor checks its operand.
    if (accept(Tok::Plus)) return unary();
    // A negation met behind another operator binds to the next operand alone: in a = .NOT. b it
    // covers b.
    if (cur_.t == Tok::Not) {
      advance();
      Node* n = prog_.make(NodeKind::Not);
      n->kids = {unary()};
      return fold(n);
    }
    if (cur_.t == Tok::Inc || cur_.t == Tok::Dec) {
      const int delta = cur_.t == Tok::Inc ? 1 : -1;
      advance();
      // The target takes in its postfix parts, so ++a[1] steps the element and not a.
      Node* target = unary();
      if (!isLvalue(target)) prog_.badLvalue = true;
      Node* n = prog_.make(NodeKind::IncDec);
      n->pre = true;
      n->delta = delta;
      n->kids = {target};
      return n;
    }
    return postfix();
  }

  Node* postfix() {
    Node* n = primary();
    for (;;) {
      if (cur_.t == Tok::LBracket) {
        advance();
        // An indexed bare name is a memvar, so a[1] does not look for a field called a.
        if (n->kind == NodeKind::Var) n->kind = NodeKind::Memvar;
        n = indexNode(n, expr());
        while (accept(Tok::Comma)) n = indexNode(n, expr());  // a[i, j] is a[i][j]
        expect(Tok::RBracket);
      } else if (cur_.t == Tok::Colon) {
        advance();
        if (cur_.t != Tok::Ident) throw SyntaxError();
        Node* s = prog_.make(NodeKind::Send);
        s->name = cur_.text;
        advance();
        // The receiver must be kids[0], as the evaluator takes its arguments from kids[1] on.
        // Parentheses are optional: obj:name gives a Send without arguments.
        s->kids.push_back(n);
        if (accept(Tok::LParen)) {
          if (!accept(Tok::RParen)) {
            for (;;) {
              s->kids.push_back(argument());
              if (accept(Tok::RParen)) break;
              expect(Tok::Comma);
            }
          }
        }
        n = s;
      } else if (cur_.t == Tok::Inc || cur_.t == Tok::Dec) {
        const int delta = cur_.t == Tok::Inc ? 1 : -1;
        advance();
        if (!isLvalue(n)) prog_.badLvalue = true;
        // pre is not set here as unary() does, which makes the evaluator return the old value. A
        // bare name stays a Var, so a field can be stepped.
        Node* inc = prog_.make(NodeKind::IncDec);
        inc->delta = delta;
        inc->kids = {n};
        n = inc;
      } else {
        return n;
      }
    }
  }

  Node* indexNode(Node* base, Node* idx) {
    // Constant indexes of literals are checked (and folded) at compile time.
    if (idx->kind == NodeKind::Const && idx->value.isNil()) throw SyntaxError();
    if (base->kind == NodeKind::ArrayLit && idx->kind == NodeKind::Const && idx->value.isNumeric()) {
      const int64_t i = idx->value.asInteger();
      // An index outside a written array, such as {1,2}[3], is refused at compile time.
      if (i < 1 || static_cast<size_t>(i) > base->kids.size()) throw SyntaxError();
      Node* item = base->kids[static_cast<size_t>(i - 1)];
      // {10,20}[2] shrinks to the constant 20, and the rest of the array leaves the tree.
      if (item && item->kind == NodeKind::Const) return item;
      // A literal inside a literal of constants: later constant indexes are checked too.
      if (item && item->kind == NodeKind::ArrayLit && std::all_of(base->kids.begin(), base->kids.end(), literalOfConstants))
        return item;
    } else if (base->kind == NodeKind::Const && !base->value.isArray() && !base->value.isHash()) {
      // A constant that is neither array nor hash has no elements, so 5[1] is a syntax error.
      throw SyntaxError();
    }
    Node* n = prog_.make(NodeKind::Index);
    n->kids = {base, idx};
    return n;
  }

  // An argument of a call: empty (",," or "(,") gives nullptr.
  Node* argument() {
    if (cur_.t == Tok::Comma || cur_.t == Tok::RParen) return nullptr;
    return expr();
  }

  Node* primary() {
    Depth d(*this);
    switch (cur_.t) {
      case Tok::Number:
      case Tok::String:
      case Tok::Date:
      case Tok::Timestamp: {
        // The value is moved out of the token before advance() overwrites it.
        Node* n = constant(std::move(cur_.value));
        advance();
        // A number in front of -> is an area number: 2->NAME is the field NAME in area 2.
        if (n->value.isNumeric() && cur_.t == Tok::Arrow) return aliased("", static_cast<int>(n->value.asInteger()));
        return n;
      }
      case Tok::True: advance(); return constant(Value::logical(true));
      case Tok::False: advance(); return constant(Value::logical(false));
      case Tok::Nil: advance(); return constant(Value());
      case Tok::At: {
        // @NAME(): the function's symbol.
        advance();
        if (cur_.t != Tok::Ident) throw SyntaxError();
        // Copied because advance() replaces cur_. No check is made that a function of this name
        // exists.
        const std::string name = cur_.text;
        advance();
        expect(Tok::LParen);
        expect(Tok::RParen);
        return constant(Value::symbol(name));
      }
      case Tok::LParen: {
        advance();
        Node* first = expr();
        if (cur_.t == Tok::Comma) {
          Node* list = prog_.make(NodeKind::List);
          list->kids.push_back(first);
          while (accept(Tok::Comma)) list->kids.push_back(expr());
          expect(Tok::RParen);
          first = list;
        } else {
          expect(Tok::RParen);
        }
        // Only the token behind the closing parenthesis shows whether the parentheses held a value
        // or an alias.
        if (cur_.t == Tok::Arrow) return dynamicAliased(first);
        return first;
      }
      case Tok::LBrace: return braced();
      case Tok::Amp: {
        advance();
        // &name keeps the name and has no kids, while &( expr ) has one; macroText() tells the two
        // apart by that.
        Node* m = prog_.make(NodeKind::Macro);
        if (cur_.t == Tok::LParen) {
          advance();
          m->kids.push_back(expr());
          expect(Tok::RParen);
        } else if (cur_.t == Tok::Ident) {
          m->name = cur_.text;
          advance();
        } else {
          throw SyntaxError();
        }
        return m;
      }
      case Tok::Ident: {
        std::string name = cur_.text;
        // The token after the name decides: "(" makes a call, -> an alias, and anything else a
        // variable.
        advance();
        if (cur_.t == Tok::LParen) return call(name);
        if (cur_.t == Tok::Arrow) return aliased(name, 0);
        return variable(name);
      }
      default: throw SyntaxError();
    }
  }

  Node* variable(const std::string& name) {
    // Block parameters hide fields and memvars of the same name. If a name is declared twice, the
    // first position is used.
    for (size_t i = 0; i < params_.size(); ++i) {
      if (params_[i] == name) {
        Node* p = prog_.make(NodeKind::Param);
        p->index = static_cast<int>(i);
        p->name = name;
        return p;
      }
    }
    Node* v = prog_.make(NodeKind::Var);
    v->name = name;
    return v;
  }

  // `alias` -> ... (alias name, or an area number when alias is empty)
  Node* aliased(const std::string& alias, int number) {
    expect(Tok::Arrow);
    // FIELD-> leads to the current area, so its Field node gets an empty alias. M-> and MEMVAR->
    // give a Memvar node and skip the field lookup.
    const bool fieldAlias = alias == "FIELD" || alias == "_FIELD";
    const bool memvarAlias = alias == "M" || alias == "MEMVAR";
    if (cur_.t == Tok::LParen) {
      // These words name no area to switch to, so they cannot stand before a parenthesised
      // expression.
      if (fieldAlias || memvarAlias) throw SyntaxError();
      advance();
      Node* inner = listUntilParen();
      Node* n = prog_.make(NodeKind::AliasExpr);
      n->alias = alias;
      n->index = number;
      n->kids = {inner};
      return n;
    }
    if (cur_.t != Tok::Ident) throw SyntaxError();
    std::string name = cur_.text;
    advance();
    if (memvarAlias) {
      Node* m = prog_.make(NodeKind::Memvar);
      m->name = name;
      return m;
    }
    Node* f = prog_.make(NodeKind::Field);
    f->name = name;
    f->alias = fieldAlias ? std::string() : alias;
    f->index = number;
    return f;
  }

  // After "(": an expression or a comma list, then ")".
  Node* listUntilParen() {
    Node* inner = expr();
    if (cur_.t == Tok::Comma) {
      Node* list = prog_.make(NodeKind::List);
      list->kids.push_back(inner);
      while (accept(Tok::Comma)) list->kids.push_back(expr());
      inner = list;
    }
    expect(Tok::RParen);
    return inner;
  }

  // (expr)->name and (expr)->(expr): the alias is the value of expr at run time (a name or an
  // area number); the Field node keeps it as kids[0], the AliasExpr node as kids[1].
  Node* dynamicAliased(Node* aliasExpr) {
    expect(Tok::Arrow);
    if (accept(Tok::LParen)) {
      Node* inner = listUntilParen();
      Node* n = prog_.make(NodeKind::AliasExpr);
      n->kids = {inner, aliasExpr};
      return n;
    }
    if (cur_.t != Tok::Ident) throw SyntaxError();
    Node* f = prog_.make(NodeKind::Field);
    f->name = cur_.text;
    advance();
    f->kids = {aliasExpr};
    return f;
  }

  Node* call(const std::string& name) {
    expect(Tok::LParen);
    std::vector<Node*> args;
    if (!accept(Tok::RParen)) {
      for (;;) {
        // Gaps count as arguments: F(,2) and F(1,) both pass two, while F() passes none.
        args.push_back(argument());
        if (accept(Tok::RParen)) break;
        expect(Tok::Comma);
      }
    }
    if (name == "IIF" || name == "IF") {
      if (args.size() != 3 || !args[0]) throw SyntaxError();
      for (Node*& branch : args)
        if (!branch) branch = constant(Value());  // an empty branch is NIL
      if (args[0]->kind == NodeKind::Const) {
        if (!args[0]->value.isLogical()) throw SyntaxError();
        // A constant condition picks its branch now and the other leaves the tree. IIF(.T., 1,
        // FOO()) is just 1, so analyze() does not see FOO().
        return args[0]->value.asLogical() ? args[1] : args[2];
      }
      Node* n = prog_.make(NodeKind::IIf);
      n->kids = args;
      return n;
    }
    // STOD()/HB_STOD()/HB_STOT() of a literal are folded.
    if ((name == "STOD" || name == "HB_STOD") && args.size() == 1 && args[0] && args[0]->kind == NodeKind::Const &&
        args[0]->value.isString()) {
      const std::string_view s = args[0]->value.str();
      // Strings of one to six characters are not folded and stay a run-time call.
      if (s.empty() || s.size() >= 7) return constant(Value::date(stod(s)));
    }
    Node* n = prog_.make(NodeKind::Call);
    n->name = name;
    // An unknown name is no syntax error. The null is kept for analyze() to flag, and the
    // evaluator asks the global registry again.
    n->fn = reg_.find(name);
    n->kids = std::move(args);
    if (Node* folded = foldCall(n)) return folded;
    return n;
  }

  // The bit functions and HB_BCHAR()/HB_BCODE() of constants are evaluated at compile time
  // (when they succeed), which also gives their results a constant's width.
  Node* foldCall(const Node* n) {
    static constexpr std::string_view kFolded[] = {"HB_STOT", "HB_BITAND", "HB_BITOR",  "HB_BITXOR", "HB_BITNOT", "HB_BITSHIFT",
                                                   "HB_BITTEST", "HB_BITSET", "HB_BITRESET", "HB_BCHAR", "HB_BCODE"};
    if (!n->fn || std::find(std::begin(kFolded), std::end(kFolded), n->name) == std::end(kFolded)) return nullptr;
    if (n->name == "HB_STOT" && !(n->kids.size() == 1 && isConst(n->kids[0]) && n->kids[0]->value.isString())) return nullptr;
    std::vector<Value> values;
    // The trial call must not reach the running program's error handler; a failure should end in
    // the catch below.
    ScopedErrorHandler breakOut({});
    try {
      for (const Node* k : n->kids) {
        // This check has to come before evalNode: it rejects omitted arguments and whatever would
        // need the area or frame, neither of which exists here.
        if (!constantOperands(k)) return nullptr;
        values.emplace_back();
        evalNode(k, nullptr, Frame{}, values.back());
      }
      CallContext ctx(nullptr, n->fn, values);
      Value v = n->fn->fn(ctx, values);
      // HB_BITAND(12, 10) becomes the constant 8, with the width that a written 8 would have.
      if (v.isInteger()) v.setWidth(constantIntWidth(v.asInteger()));
      return constant(std::move(v));
    } catch (const RuntimeError&) {
      // A call that fails stays in the tree, so its error appears when the expression is
      // evaluated.
      return nullptr;
    }
  }

  // A "{" can open four things. The next token settles a block or the empty hash {=>}; otherwise
  // the first element is parsed, and a => behind it makes a hash instead of an array.
  Node* braced() {
    expect(Tok::LBrace);
    if (cur_.t == Tok::Pipe) return blockLiteral();
    if (accept(Tok::HashArrow)) {
      expect(Tok::RBrace);
      return prog_.make(NodeKind::HashLit);
    }
    Node* arr = prog_.make(NodeKind::ArrayLit);
    if (accept(Tok::RBrace)) return arr;
    // A comma directly after the brace means that the first element is empty.
    Node* first = (cur_.t == Tok::Comma) ? nullptr : expr();
    if (first && cur_.t == Tok::HashArrow) {
      Node* h = prog_.make(NodeKind::HashLit);
      advance();
      h->kids = {first, expr()};
      while (accept(Tok::Comma)) {
        Node* k = expr();
        expect(Tok::HashArrow);
        h->kids.push_back(k);
        h->kids.push_back(expr());
      }
      expect(Tok::RBrace);
      return h;
    }
    arr->kids.push_back(first);
    while (accept(Tok::Comma)) arr->kids.push_back((cur_.t == Tok::Comma || cur_.t == Tok::RBrace) ? nullptr : expr());
    expect(Tok::RBrace);
    // Gaps become NIL constants, because the evaluator does not test array elements for null as it
    // does arguments. {1,,3} has three elements and {1,} has two.
    for (Node*& k : arr->kids)
      if (!k) k = constant(Value());
    return arr;
  }

  Node* blockLiteral() {
    expect(Tok::Pipe);
    auto proto = std::make_unique<BlockProto>();
    if (cur_.t != Tok::Pipe) {
      for (;;) {
        if (cur_.t != Tok::Ident) throw SyntaxError();
        proto->params.push_back(cur_.text);
        advance();
        if (accept(Tok::Pipe)) break;
        expect(Tok::Comma);
      }
    } else {
      // The lexer has no token for two bars, so an empty parameter list arrives as two Pipes.
      advance();
    }
    // The enclosing block's parameters are put aside, so the body sees its own alone. An outer
    // parameter named inside an inner block becomes an ordinary variable.
    std::vector<std::string> saved = std::move(params_);
    params_ = proto->params;
    proto->body.push_back(expr());
    while (accept(Tok::Comma)) proto->body.push_back(expr());
    params_ = std::move(saved);
    expect(Tok::RBrace);
    Node* n = prog_.make(NodeKind::BlockLit);
    // The node keeps a plain pointer. It stays valid because the unique_ptr moved into
    // prog_.blocks below still owns the same object.
    n->block = proto.get();
    prog_.blocks.push_back(std::move(proto));
    return n;
  }

  // ---- folding ----------------------------------------------------------------------------

  static bool isConst(const Node* n) { return n && n->kind == NodeKind::Const; }
  static bool literalOfConstants(const Node* n) {
    if (!n) return false;
    if (n->kind == NodeKind::Const) return true;
    return n->kind == NodeKind::ArrayLit && std::all_of(n->kids.begin(), n->kids.end(), literalOfConstants);
  }
  // A constant, or operators over constants only (2^40 + 5).
  static bool constantOperands(const Node* n) {
    if (!n) return false;
    if (n->kind == NodeKind::Const) return true;
    if (n->kind != NodeKind::Binary && n->kind != NodeKind::Negate) return false;
    for (const Node* k : n->kids)
      if (!constantOperands(k)) return false;
    return true;
  }

  // Returns either a new constant, one of the operands or n itself, so the caller must go on with
  // the returned node. Whatever could fail or is not covered stays for the evaluator.
  Node* fold(Node* n) {
    switch (n->kind) {
      case NodeKind::Negate:
        if (isConst(n->kids[0]) && n->kids[0]->value.isNumeric()) {
          const Value& v = n->kids[0]->value;
          // INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow; it is
          // left alone.
          if (v.isInteger() && v.asInteger() != INT64_MIN) return constant(Value::integer(-v.asInteger(), constantIntWidth(-v.asInteger())));
          if (v.isDouble()) {
            const double d = -v.asDouble();
            // A default width is worked out anew for the changed sign, while a width taken from
            // the written digits is kept.
            return constant(Value::number(d, v.width() == defaultDoubleWidth(v.asDouble()) ? defaultDoubleWidth(d) : v.width(), v.decimals()));
          }
        }
        return n;
      case NodeKind::Not:
        if (isConst(n->kids[0]) && n->kids[0]->value.isLogical()) return constant(Value::logical(!n->kids[0]->value.asLogical()));
        return n;
      case NodeKind::And:
      case NodeKind::Or: {
        const bool isAnd = n->kind == NodeKind::And;
        Node* l = n->kids[0];
        Node* r = n->kids[1];
        const bool lLog = isConst(l) && l->value.isLogical();
        const bool rLog = isConst(r) && r->value.isLogical();
        if (lLog && rLog) {
          const bool a = l->value.asLogical(), b = r->value.asLogical();
          return constant(Value::logical(isAnd ? (a && b) : (a || b)));
        }
        if (lLog) {
          const bool a = l->value.asLogical();
          // .T. .AND. x is x, and .F. .AND. x is .F. without x, which matches the evaluator's
          // short circuit. The line below does the same for .OR. with the values swapped.
          if (isAnd) return a ? r : constant(Value::logical(false));
          return a ? constant(Value::logical(true)) : r;
        }
        if (rLog) {
          const bool b = r->value.asLogical();
          if (isAnd && b) return l;   // x .AND. .T. -> x
          if (!isAnd && !b) return l; // x .OR. .F. -> x
        }
        // x .AND. .F. and x .OR. .T. are not shortened, because x comes first and must still be
        // evaluated and checked to be logical.
        return n;
      }
      case NodeKind::Binary: {
        Node* l = n->kids[0];
        Node* r = n->kids[1];
        if (!isConst(l) || !isConst(r)) return n;
        const Value& a = l->value;
        const Value& b = r->value;
        if (!(a.isNumeric() && b.isNumeric())) {
          // Of the non-numeric constants only two joined strings are folded: "ab" + "cd" becomes
          // "abcd".
          if (n->op == BinOp::Plus && a.isString() && b.isString()) {
            Value out;
            applyBinary(BinOp::Plus, a, b, out);
            return constant(std::move(out));
          }
          return n;
        }
        // Powers and comparisons of numbers are not folded.
        if (n->op != BinOp::Plus && n->op != BinOp::Minus && n->op != BinOp::Mult && n->op != BinOp::Div &&
            n->op != BinOp::Mod)
          return n;
        if ((n->op == BinOp::Div || n->op == BinOp::Mod) && b.asDouble() == 0) return n;  // the error is raised at run time
        if (n->op == BinOp::Mod) {
          if (!(a.isInteger() && b.isInteger())) return n;
          const int64_t d = b.asInteger();
          // INT64_MIN % -1 overflows in C++. The remainder by -1 is 0 for any integer, so that
          // divisor is handled without dividing. The sign follows the left operand: -7 % 3 gives
          // -1.
          const int64_t v = d == -1 ? 0 : a.asInteger() % d;
          return constant(Value::integer(v, constantIntWidth(v)));
        }
        if (n->op == BinOp::Div && !(a.isInteger() && b.isInteger())) return n;  // decimals are the run time's
        Value out;
        applyBinary(n->op, a, b, out);
        if (out.isInteger()) out.setWidth(constantIntWidth(out.asInteger()));
        // Division is folded only when the result is still an integer. 7 / 2 stays a node, so the
        // run time settles its decimals.
        if (n->op == BinOp::Div && out.isDouble()) return n;
        return constant(std::move(out));
      }
      default: return n;
    }
  }

  Lexer lex_;
  const FunctionRegistry& reg_;
  Program& prog_;
  // The value of a literal token is moved out by primary(), so cur_ must be advanced before it is
  // looked at again.
  Token cur_;
  int depth_ = 0;
  // Parameters of the innermost block being parsed, empty outside of blocks. Their order gives the
  // index stored in Param nodes.
  std::vector<std::string> params_;
};

}  // namespace

// Compares whole names without regard to case, so an abbreviated name does not match. analyze()
// uses the answer to decide whether a call makes TYPE() return "UI".
bool isReservedFunction(std::string_view name) noexcept {
  static constexpr std::string_view kReserved[] = {
      "AADD", "ABS", "ASC", "AT", "BOF", "BREAK", "CDOW", "CHR", "CMONTH", "COL", "CTOD", "DATE", "DAY",
      "DELETED", "DEVPOS", "DOW", "DTOC", "DTOS", "EMPTY", "EOF", "EVAL", "EXP", "FCOUNT", "FIELDNAME", "FILE",
      "FLOCK", "FOUND", "INKEY", "INT", "LASTREC", "LEFT", "LEN", "LOCK", "LOG", "LOWER", "LTRIM", "MAX", "MIN",
      "MONTH", "PCOL", "PCOUNT", "PROW", "QSELF", "RECCOUNT", "RECNO", "REPLICATE", "RLOCK", "ROUND", "ROW",
      "RTRIM", "SECONDS", "SELECT", "SETPOS", "SETPOSBS", "SPACE", "SQRT", "STR", "SUBSTR", "TIME",
      "TRANSFORM", "TRIM", "TYPE", "UPPER", "VAL", "VALTYPE", "WORD", "YEAR"};
  for (std::string_view r : kReserved)
    if (r.size() == name.size()) {
      bool same = true;
      for (size_t i = 0; i < r.size() && same; ++i)
        same = r[i] == static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      if (same) return true;
    }
  return false;
}

namespace {
// Walks the folded tree without recursion: its depth (bounded so that evaluation cannot
// exhaust the stack) and the TYPE() facts of the calls that survived folding, blocks included.
bool analyze(Program& prog) {
  // Long operator chains are built in loops, so the parser's nesting limit does not see them, yet
  // they lean to the left and evaluation recurses into them. With the root at depth 1, 399 plus
  // signs between variables reach depth 400 and pass; 400 of them reach 401 and are refused.
  constexpr int kMaxTreeDepth = 400;
  std::vector<std::pair<const Node*, int>> stack{{prog.root, 1}};
  while (!stack.empty()) {
    // The pair is copied, because a reference into the vector would dangle after pop_back().
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxTreeDepth) return false;
    if (n->kind == NodeKind::Call) {
      if (!n->fn) prog.unknownFunction = true;
      // EVAL() without a block is an ordinary call for the compiler.
      if (!isReservedFunction(n->name) || (n->name == "EVAL" && n->kids.empty())) prog.udfCall = true;
    }
    if (n->kind == NodeKind::BlockLit)
      for (const Node* b : n->block->body) stack.emplace_back(b, depth + 1);
    for (const Node* k : n->kids)
      if (k) stack.emplace_back(k, depth + 1);
  }
  return true;
}
}  // namespace

std::shared_ptr<Program> parseProgram(std::string_view text, const FunctionRegistry& registry) {
  auto prog = std::make_shared<Program>();
  prog->text = std::string(text);
  try {
    // The parser reads the program's own copy of the text, so the lexer's view does not depend on
    // the caller's buffer.
    Parser p(prog->text, registry, *prog);
    prog->root = p.parseAll();
  } catch (const SyntaxError&) {
    return nullptr;
  }
  prog->isBlockLiteral = prog->root->kind == NodeKind::BlockLit;
  // Runs after parsing because it needs the folded tree. A tree that is too deep is reported like
  // a syntax error, by a null pointer.
  if (!analyze(*prog)) return nullptr;
  for (auto& b : prog->blocks) b->text = prog->text;
  return prog;
}

}  // namespace orva::xbase
