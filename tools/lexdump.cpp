// Development driver for the lexer: prints the token stream of each file named
// on the command line, one token per line, in a form that tests compare with
// Python's tokenize module and ast.
//
//   lexdump [--max-digits N] [--decode] FILE...
//
// Per file: "FILE <path>", then per token "<KIND> <start> <end>"; with
// --decode, String/Number/FStringMiddle tokens get a fourth field: "ok:<hex of
// the decoded bytes>" (strings), "int:<hex digits>", "float:<%a>",
// "imag:<%a>", or "err:<offset>:<message>". An error ends the stream with
// "ERROR <offset> <kind> <line> <indentation 0/1> <message>".
//
// Build: the CMake target `lexdump` (configure with -DQV_NATIVE_PROGRAMS=ON),
// linked with the parser's layer libraries.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "parser/lexer.h"
#include "parser/literals.h"

using namespace qv::parser;

namespace {

std::string hex_bytes(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

const char* error_kind_name(LexErrorKind k) {
    switch (k) {
        case LexErrorKind::None: return "none";
        case LexErrorKind::Eager: return "eager";
        case LexErrorKind::UnclosedBracket: return "unclosed";
        case LexErrorKind::Deferred: return "deferred";
    }
    return "?";
}

void dump(const std::string& src, const LexOptions& opt, bool decode, std::string& out) {
    TokenStream ts = lex(src, opt);
    std::vector<bool> raw_stack;
    char buf[128];
    for (const Token& t : ts.tokens) {
        if (t.kind == Tok::Error) {
            std::snprintf(buf, sizeof buf, "ERROR %u %s %u %d ", t.start, error_kind_name(ts.error_kind),
                          ts.error_line, ts.error_is_indentation ? 1 : 0);
            out += buf;
            out += ts.error_message;
            out += '\n';
            break;
        }
        std::snprintf(buf, sizeof buf, "%s %u %u", token_kind_name(t.kind), t.start, t.end);
        out += buf;
        if (t.kind == Tok::FStringStart) {
            raw_stack.push_back(read_string_prefix(token_text(src, t)).raw);
        } else if (t.kind == Tok::FStringEnd && !raw_stack.empty()) {
            raw_stack.pop_back();
        }
        if (decode) {
            LiteralError err;
            std::string value;
            bool ok = true;
            bool shown = true;
            if (t.kind == Tok::String) {
                ok = decode_string_token(src, t, value, err);
                if (ok) value = "ok:" + hex_bytes(value);
            } else if (t.kind == Tok::FStringMiddle) {
                ok = decode_fstring_middle(src, t, !raw_stack.empty() && raw_stack.back(), value, err);
                if (ok) value = "ok:" + hex_bytes(value);
            } else if (t.kind == Tok::Number) {
                NumberValue nv;
                ok = decode_number(src, t, opt, nv, err);
                if (ok) {
                    if (nv.kind == NumberValue::Kind::Int) {
                        value = "int:" + nv.hex_text();
                    } else {
                        std::snprintf(buf, sizeof buf, "%s:%a",
                                      nv.kind == NumberValue::Kind::Float ? "float" : "imag", nv.value);
                        value = buf;
                    }
                }
            } else if (t.kind == Tok::Name) {
                value = identifier_needs_nfkc(token_text(src, t)) ? "nfkc" : "";
                shown = !value.empty();
            } else {
                shown = false;
            }
            if (shown) {
                out += ' ';
                if (ok) {
                    out += value;
                } else {
                    out += "err:" + std::to_string(err.offset) + ":" + err.message;
                }
            }
        }
        out += '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    LexOptions opt;
    bool decode = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode") == 0) {
            decode = true;
        } else if (std::strcmp(argv[i], "--max-digits") == 0 && i + 1 < argc) {
            opt.int_max_str_digits = std::strtoull(argv[++i], nullptr, 10);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::string out;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "lexdump: cannot read %s\n", path.c_str());
            return 2;
        }
        std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out += "FILE " + path + "\n";
        dump(src, opt, decode, out);
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
