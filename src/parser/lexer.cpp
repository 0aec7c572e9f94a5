// Tokenizer for Python 3.12 source. The structure mirrors the state machine of
// CPython's own tokenizer (regular mode plus a stack of f-string modes) so
// that token boundaries, the PEP 701 f-string pieces and the first lexical
// error agree with it, but it runs over the original bytes: CR and CRLF are
// read as one LF and a missing final newline is read as a virtual LF at the
// end, which is what CPython sees after its newline translation.
//
// This file is the lexer's one translation unit: it defines the entry point,
// the run loop and the line structure, and includes the files that define
// the rest of the Lexer class (lexer_impl.h lists them and says why they are
// not compiled apart).
#include <cstring>
#include <string>

#include "parser/lexer_impl.h"

namespace qv::parser {
namespace {

void Lexer::run() {
    if (const void* nul = std::memchr(s_, 0, n_)) {
        std::uint32_t off = static_cast<std::uint32_t>(static_cast<const char*>(nul) - s_);
        syntax_error(off, "source code string cannot contain null bytes");
        return;
    }
    while (!done_) next_token();
}

void Lexer::next_token() {
    if (mode().regular) regular_token();
    else fstring_token();
}

// Backslash at the current position has been read; it must be followed by a
// line end. Returns false after reporting an error.
bool Lexer::continuation_line() {
    int c = next();
    if (c != '\n') {
        // CPython's caret lands on the character after the backslash.
        fail(LexErrorKind::Deferred, prev_,
             "unexpected character after line continuation character");
        return false;
    }
    std::uint32_t nl = prev_;
    c = next();
    if (c == kEof) {
        eof_error(nl);
        return false;
    }
    backup();
    return true;
}

// Measures the indentation of a new line and queues Indent/Dedent tokens.
// Returns false after reporting an error.
bool Lexer::indentation() {
    Column col = 0, altcol = 0, cont_col = 0;
    std::uint32_t line_start = cur_;
    // On the raw bytes: all the characters measured here are single bytes.
    const char* s = s_;
    std::uint32_t p = cur_;
    for (;;) {
        const std::uint32_t spaces = spaces_end(s, p, n_) - p;
        col += spaces, altcol += spaces, p += spaces;
        char b = p < n_ ? s[p] : '\0';  // no source holds a NUL (see run())
        if (b == '\t') {
            col = (col / kTabSize + 1) * kTabSize;
            altcol = altcol + 1;
        } else if (b == '\f') {
            col = altcol = 0;
        } else if (b == '\\') {
            // The first continuation decides the indentation of what follows.
            cont_col = cont_col ? cont_col : col;
            prev_ = p;
            cur_ = p + 1;
            if (!continuation_line()) return false;
            p = cur_;
            continue;
        } else {
            break;
        }
        ++p;
    }
    cur_ = prev_ = p;
    const int c = at(p);
    blank_line_ = (c == '#' || c == '\n');
    if (blank_line_ || !brackets_.empty()) return true;
    if (cont_col) col = altcol = cont_col;
    // Indentation errors point at the start of the line (tab consistency,
    // depth) or at its end (unindent mismatch), as CPython reports them.
    if (col == indents_.back()) {
        if (altcol != alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
    } else if (col > indents_.back()) {
        if (indents_.size() >= static_cast<std::size_t>(kMaxIndent)) {
            fail(LexErrorKind::Deferred, line_begin(line_start), "too many levels of indentation", true);
            return false;
        }
        if (altcol <= alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
        ++pending_;
        indents_.push_back(col);
        alt_indents_.push_back(altcol);
    } else {
        while (indents_.size() > 1 && col < indents_.back()) {
            --pending_;
            indents_.pop_back();
            alt_indents_.pop_back();
        }
        if (col != indents_.back()) {
            fail(LexErrorKind::Deferred, line_end(cur_),
                 "unindent does not match any outer indentation level", true);
            return false;
        }
        if (altcol != alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace qv::parser

#include "parser/lexer_numbers.inc"
#include "parser/lexer_regular.inc"
#include "parser/lexer_strings.inc"

namespace qv::parser {

TokenStream lex(std::string_view source, const LexOptions& options) {
    TokenStream out;
    if (source.size() >= 0xFFFFFFFFu) {
        out.error_message = "source is too large (4 GiB or more)";
        out.error_kind = LexErrorKind::Eager;
        out.error_line = 1;
        out.tokens.push_back(Token{Tok::Error, 0, 0});
        return out;
    }
    // Python code averages about six bytes per token; reserving that avoids
    // most regrowth without holding much more than the source size.
    out.tokens.reserve(source.size() / 6 + 16);
    Lexer lexer(source, options, out);
    lexer.run();
    return out;
}

}  // namespace qv::parser
