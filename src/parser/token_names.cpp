// Stable upper-case names of the token kinds, for tools and tests.
#include "parser/lexer.h"

namespace qv::parser {

// Gives each token kind its fixed upper-case name, as a string literal that the caller never
// frees. The switch has no default label, so a value matching no case falls out of it to the
// fallback below.
const char* token_kind_name(Tok kind) {
    switch (kind) {
// Each use expands to a case that returns at once, so no break is needed: QV_TOK(KwIn, "KW_IN")
// becomes `case Tok::KwIn: return "KW_IN";`. The macro is undefined right after the list, so the
// name stays local to this switch.
#define QV_TOK(k, name) case Tok::k: return name;
        // Cases follow the enum's order. Keywords take a KW_ prefix, the f-string pieces are
        // joined with underscores, and the other multi-word kinds are written as one word, e.g.
        // DOUBLESLASHEQUAL.
        QV_TOK(EndMarker, "ENDMARKER") QV_TOK(Name, "NAME") QV_TOK(Number, "NUMBER")
        QV_TOK(String, "STRING") QV_TOK(Newline, "NEWLINE") QV_TOK(Indent, "INDENT")
        QV_TOK(Dedent, "DEDENT") QV_TOK(FStringStart, "FSTRING_START")
        QV_TOK(FStringMiddle, "FSTRING_MIDDLE") QV_TOK(FStringEnd, "FSTRING_END")
        QV_TOK(Error, "ERROR") QV_TOK(LPar, "LPAR") QV_TOK(RPar, "RPAR") QV_TOK(LSqb, "LSQB")
        QV_TOK(RSqb, "RSQB") QV_TOK(LBrace, "LBRACE") QV_TOK(RBrace, "RBRACE") QV_TOK(Colon, "COLON")
        QV_TOK(Comma, "COMMA") QV_TOK(Semi, "SEMI") QV_TOK(Dot, "DOT") QV_TOK(Ellipsis, "ELLIPSIS")
        QV_TOK(RArrow, "RARROW") QV_TOK(ColonEqual, "COLONEQUAL") QV_TOK(Exclamation, "EXCLAMATION")
        QV_TOK(At, "AT") QV_TOK(Plus, "PLUS") QV_TOK(Minus, "MINUS") QV_TOK(Star, "STAR")
        QV_TOK(Slash, "SLASH") QV_TOK(DoubleSlash, "DOUBLESLASH") QV_TOK(Percent, "PERCENT")
        QV_TOK(DoubleStar, "DOUBLESTAR") QV_TOK(VBar, "VBAR") QV_TOK(Amper, "AMPER")
        QV_TOK(CircumFlex, "CIRCUMFLEX") QV_TOK(Tilde, "TILDE") QV_TOK(LeftShift, "LEFTSHIFT")
        QV_TOK(RightShift, "RIGHTSHIFT") QV_TOK(Less, "LESS") QV_TOK(Greater, "GREATER")
        QV_TOK(Equal, "EQUAL") QV_TOK(EqEqual, "EQEQUAL") QV_TOK(NotEqual, "NOTEQUAL")
        QV_TOK(LessEqual, "LESSEQUAL") QV_TOK(GreaterEqual, "GREATEREQUAL")
        QV_TOK(PlusEqual, "PLUSEQUAL") QV_TOK(MinEqual, "MINEQUAL") QV_TOK(StarEqual, "STAREQUAL")
        QV_TOK(SlashEqual, "SLASHEQUAL") QV_TOK(DoubleSlashEqual, "DOUBLESLASHEQUAL")
        QV_TOK(PercentEqual, "PERCENTEQUAL") QV_TOK(DoubleStarEqual, "DOUBLESTAREQUAL")
        QV_TOK(AtEqual, "ATEQUAL") QV_TOK(AmperEqual, "AMPEREQUAL") QV_TOK(VBarEqual, "VBAREQUAL")
        QV_TOK(CircumflexEqual, "CIRCUMFLEXEQUAL") QV_TOK(LeftShiftEqual, "LEFTSHIFTEQUAL")
        QV_TOK(RightShiftEqual, "RIGHTSHIFTEQUAL")
        QV_TOK(KwFalse, "KW_FALSE") QV_TOK(KwNone, "KW_NONE") QV_TOK(KwTrue, "KW_TRUE")
        QV_TOK(KwAnd, "KW_AND") QV_TOK(KwAs, "KW_AS") QV_TOK(KwAssert, "KW_ASSERT")
        QV_TOK(KwAsync, "KW_ASYNC") QV_TOK(KwAwait, "KW_AWAIT") QV_TOK(KwBreak, "KW_BREAK")
        QV_TOK(KwClass, "KW_CLASS") QV_TOK(KwContinue, "KW_CONTINUE") QV_TOK(KwDef, "KW_DEF")
        QV_TOK(KwDel, "KW_DEL") QV_TOK(KwElif, "KW_ELIF") QV_TOK(KwElse, "KW_ELSE")
        QV_TOK(KwExcept, "KW_EXCEPT") QV_TOK(KwFinally, "KW_FINALLY") QV_TOK(KwFor, "KW_FOR")
        QV_TOK(KwFrom, "KW_FROM") QV_TOK(KwGlobal, "KW_GLOBAL") QV_TOK(KwIf, "KW_IF")
        QV_TOK(KwImport, "KW_IMPORT") QV_TOK(KwIn, "KW_IN") QV_TOK(KwIs, "KW_IS")
        QV_TOK(KwLambda, "KW_LAMBDA") QV_TOK(KwNonlocal, "KW_NONLOCAL") QV_TOK(KwNot, "KW_NOT")
        QV_TOK(KwOr, "KW_OR") QV_TOK(KwPass, "KW_PASS") QV_TOK(KwRaise, "KW_RAISE")
        QV_TOK(KwReturn, "KW_RETURN") QV_TOK(KwTry, "KW_TRY") QV_TOK(KwWhile, "KW_WHILE")
        QV_TOK(KwWith, "KW_WITH") QV_TOK(KwYield, "KW_YIELD") QV_TOK(Unknown, "UNKNOWN")
#undef QV_TOK
    }
    // Reached only for a value that is none of the listed kinds, such as a Tok made by casting an
    // arbitrary byte. "?" then stands in for a name.
    return "?";
}

}  // namespace qv::parser
