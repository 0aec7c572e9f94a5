// Indentation widths far beyond what an int holds. A tab moves to the next
// multiple of 8 columns, so a line indented by 2^28 tabs measures 2^31
// columns; built with -fsanitize=undefined, a signed overflow anywhere in the
// lexer's width arithmetic aborts this unit.
#include <cstdio>
#include <string>
#include <vector>

#include "parser/lexer.h"

using namespace qv::parser;

static int failures = 0;
#define CHECK(cond) do { if (!(cond)) { std::printf("FAIL line %d: %s\n", __LINE__, #cond); ++failures; } } while (0)

static std::vector<Tok> kinds(const TokenStream& ts) {
    std::vector<Tok> out;
    for (const Token& t : ts.tokens) out.push_back(t.kind);
    return out;
}

int main() {
    const std::size_t tabs = std::size_t{1} << 28;
    std::string source = "if x:\n";
    source.append(tabs, '\t');
    source += "pass\nz\n";
    {
        // indented by 2^31 columns, then back to column 0
        TokenStream ts = lex(source);
        CHECK(ts.error_message.empty());
        std::vector<Tok> expected = {Tok::KwIf, Tok::Name, Tok::Colon, Tok::Newline, Tok::Indent, Tok::KwPass,
                                     Tok::Newline, Tok::Dedent, Tok::Name, Tok::Newline, Tok::EndMarker};
        CHECK(kinds(ts) == expected);
        CHECK(ts.tokens.size() > 5 && ts.tokens[5].start == 6 + tabs);
    }
    {
        // the same width reached with one tab fewer and 8 spaces is
        // inconsistent, as CPython says for small widths
        source.resize(6 + tabs + 5);
        source.append(tabs - 1, '\t');
        source += "        y\n";
        TokenStream ts = lex(source);
        CHECK(ts.error_message == "inconsistent use of tabs and spaces in indentation");
        CHECK(ts.error_is_indentation);
        CHECK(ts.error_line == 3);
    }
    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
