// String literals, implicit concatenation, f-strings and their replacement
// fields and format specifiers.
#include "parser/parser_impl.h"

#include "parser/line_ends.h"

namespace qv::parser::detail {

// A lone str literal whose value is its text as written (body_is_value):
// the value points into the source copy.
bool Parser::plain_string(const Token& t, Text& value, bool& u_prefix) const {
    StringPrefix prefix;
    std::string_view body;
    if (!split_string_token(text(t), prefix, body) || prefix.bytes || prefix.fstring || !body_is_value(prefix, body))
        return false;
    value = Text(body.data(), static_cast<std::uint32_t>(body.size()));
    u_prefix = prefix.unicode;
    return true;
}

Expr Parser::parse_strings() {
    std::uint32_t s = start();
    if (at(Tok::String) && kind_at(1) != Tok::String && kind_at(1) != Tok::FStringStart) {
        Text value;
        bool u_prefix = false;
        if (plain_string(tok(), value, u_prefix)) {
            Constant c{ConstantValue::str(value)};
            c.value.u_prefix = u_prefix;
            ++pos_;
            return make(s, std::move(c));
        }
    }
    bool any_f = false, any_bytes = false, any_str = false;
    bool first_u = false;
    bool first = true;
    std::vector<StrPart> parts;
    while (at(Tok::String) || at(Tok::FStringStart)) {
        const Token& t = tok();
        StringPrefix pre = read_string_prefix(text(t));
        if (first) first_u = pre.unicode;
        first = false;
        if (pre.bytes) any_bytes = true;
        else any_str = true;
        if (at(Tok::String)) {
            StrPart p;
            LiteralError err;
            if (!decode_string_token(src_, t, p.text, err)) fail(err.message, err.offset, true);
            p.range = Range{t.start, t.end};
            p.u_prefix = pre.unicode;
            p.literal = true;
            parts.push_back(std::move(p));
            ++pos_;
        } else {
            any_f = true;
            parse_fstring(parts, pre.raw);
        }
    }
    // checked once the run has been read, at the last token read
    if (any_bytes && any_str)
        fail("cannot mix bytes and nonbytes literals", raise_offset(std::max(seen_, pos_)), true);
    if (!any_f) {
        std::string value;
        if (parts.size() == 1) value = std::move(parts[0].text);
        else
            for (auto& p : parts) value += p.text;
        Constant c;
        c.value = any_bytes ? ConstantValue::bytes(text_value(value)) : ConstantValue::str(text_value(value));
        c.value.u_prefix = first_u;
        return make(s, std::move(c));
    }
    JoinedStr js;
    js.values = seq(merge_parts(parts));
    return make(s, std::move(js));
}

// Adjacent text parts become one Constant. A part that reads as nothing
// (an f-string piece that is a lone line continuation) takes no part in
// the merged constant, not even in its range; a whole literal such as ''
// does.
std::vector<Expr> Parser::merge_parts(std::vector<StrPart>& parts) {
    std::vector<Expr> out;
    std::size_t i = 0;
    while (i < parts.size()) {
        if (parts[i].is_expr) {
            out.push_back(std::move(parts[i].expr));
            ++i;
            continue;
        }
        std::string text;
        Range r = parts[i].range;
        bool u = parts[i].u_prefix;
        bool started = false;
        std::size_t j = i;
        while (j < parts.size() && !parts[j].is_expr) {
            if (!parts[j].text.empty() || parts[j].literal) {
                if (!started) {
                    r.start = parts[j].range.start;
                    u = parts[j].u_prefix;
                    started = true;
                }
                text += parts[j].text;
                r.end = parts[j].range.end;
            }
            ++j;
        }
        if (!text.empty()) {
            ConstantValue value = ConstantValue::str(text_value(text));
            value.u_prefix = u;
            out.emplace_back(r, Constant{value});
        }
        i = j;
    }
    return out;
}

// The lexer leaves the second brace of "{{" / "}}" out of the piece;
// CPython's range for the text includes it.
std::uint32_t Parser::middle_end(const Token& t) const {
    if (t.end <= t.start || t.end >= src_.size()) return t.end;
    char last = src_[t.end - 1];
    if ((last != '{' && last != '}') || src_[t.end] != last) return t.end;
    if (last == '}') {
        // a piece may end with a \N{...} escape instead
        std::string_view body = text(t);
        std::size_t n = body.rfind("\\N{");
        if (n != std::string_view::npos && body.find('}', n) == body.size() - 1) return t.end;
    }
    return t.end + 1;
}

// FStringStart (middle | replacement field)* FStringEnd
void Parser::parse_fstring(std::vector<StrPart>& parts, bool raw) {
    DepthGuard g(*this);
    ++pos_;  // FStringStart
    std::size_t first = parts.size();
    for (;;) {
        if (at(Tok::FStringEnd)) {
            // CPython decodes the text of an f-string once the whole
            // string has been parsed (an error in a later field comes
            // first) and reports a bad escape at the closing quote.
            for (std::size_t i = first; i < parts.size(); ++i) {
                if (!parts[i].fstring_text) continue;
                LiteralError err;
                if (!decode_fstring_text(parts[i].text, raw, start(), err)) fail(err.message, err.offset, true);
                parts[i].fstring_text = false;
            }
            ++pos_;
            return;
        }
        if (at(Tok::FStringMiddle)) {
            StrPart p;
            p.text = text(tok());
            p.fstring_text = true;
            p.range = Range{tok().start, middle_end(tok())};
            parts.push_back(std::move(p));
            ++pos_;
            continue;
        }
        if (at(Tok::LBrace)) {
            parse_replacement_field(parts);
            continue;
        }
        fail_here();
    }
}

void Parser::parse_replacement_field(std::vector<StrPart>& parts) {
    std::uint32_t s = start();
    ++pos_;  // {
    std::size_t first_token = pos_;
    std::uint32_t text_start = s + 1;
    if (at(Tok::RBrace)) fail("f-string: valid expression required before '}'", start());
    if (at(Tok::Exclamation)) fail("f-string: valid expression required before '!'", start());
    if (at(Tok::Colon)) fail("f-string: valid expression required before ':'", start());
    if (at(Tok::Equal)) fail("f-string: valid expression required before '='", start());
    Expr value;
    try {
        FieldGuard field(*this);
        value = at(Tok::KwYield) ? parse_yield_expr() : parse_star_expressions();
    } catch (SyntaxErrorAt& e) {
        // CPython names what should follow the longest prefix of the
        // expression that parses, or the want of any
        if (!e.generic) throw;
        if (e.prefix_end == kNoPrefix) fail("f-string: expecting a valid expression after '{'", start_of(first_token));
        fail("f-string: expecting '=', or '!', or ':', or '}'", start_of(e.prefix_end));
    }
    bool debug = false;
    int conversion = -1;
    auto at_any = [this](std::initializer_list<Tok> kinds) {
        for (Tok k : kinds)
            if (at(k)) return true;
        return false;
    };
    if (at(Tok::Equal)) {
        debug = true;
        ++pos_;
        StrPart p;
        std::uint32_t text_end = tok().start;
        p.text = debug_text(first_token, text_start, text_end);
        p.fstring_text = true;
        p.range = Range{text_start, text_end};
        parts.push_back(std::move(p));
        if (!at_any({Tok::Exclamation, Tok::Colon, Tok::RBrace}))
            fail_in_field("f-string: expecting '!', or ':', or '}'");
    } else if (!at_any({Tok::Exclamation, Tok::Colon, Tok::RBrace})) {
        if (!at(Tok::Error) && !explaining_) {
            // CPython counts the field's '{' as an open bracket, so "{a b}"
            // reads as a missing comma
            BracketGuard field_brace(*this);
            explain_juxtaposition();
        }
        fail_in_field("f-string: expecting '=', or '!', or ':', or '}'");
    }
    // CPython checks the conversion character once the whole field has
    // parsed, after any error in what follows it
    std::size_t bad_conversion = kNoPrefix;
    if (accept(Tok::Exclamation)) {
        std::uint32_t mark = toks_[pos_ - 1].start;
        if (at_any({Tok::Colon, Tok::RBrace})) fail("f-string: missing conversion character", start());
        if (!at(Tok::Name)) fail_in_field("f-string: invalid conversion character");
        std::string_view c = text(tok());
        if (tok().start != toks_[pos_ - 1].end)
            fail("f-string: conversion type must come right after the exclamanation mark", mark, true);
        if (c == "s") conversion = 's';
        else if (c == "r") conversion = 'r';
        else if (c == "a") conversion = 'a';
        else bad_conversion = pos_;
        ++pos_;
        if (!at_any({Tok::Colon, Tok::RBrace})) fail_in_field("f-string: expecting ':' or '}'");
    }
    Box<Expr> format_spec;
    if (at(Tok::Colon)) {
        format_spec = box(parse_format_spec());
    }
    if (bad_conversion != kNoPrefix)
        fail("f-string: invalid conversion character '" + std::string(text(toks_[bad_conversion])) +
                 "': expected 's', 'r', or 'a'",
             toks_[bad_conversion].start, true);
    ++pos_;  // } (every way here has checked for it)
    if (debug && conversion == -1 && !format_spec) conversion = 'r';
    StrPart p;
    p.is_expr = true;
    p.expr = Expr(Range{s, last_end()}, FormattedValue{box(std::move(value)), conversion, std::move(format_spec)});
    parts.push_back(std::move(p));
}

// The text of a self-documenting field ("{x = }") as CPython's tokenizer
// records it, still undecoded: the source from after '{' up to the first
// '!', ':' or '}' outside brackets (so "{x!=y=}" shows "x"), line ends
// read as LF, and each '#' dropped up to its line end, even a '#' inside a
// string. The Constant's range still spans the text up to the '=' and
// what follows it.
std::string Parser::debug_text(std::size_t first_token, std::uint32_t text_start, std::uint32_t text_end) const {
    std::uint32_t cut = text_end;
    int depth = 0;
    for (std::size_t i = first_token; toks_[i].start < text_end; ++i) {
        Tok k = toks_[i].kind;
        if (k == Tok::LPar || k == Tok::LSqb || k == Tok::LBrace) {
            ++depth;
        } else if (k == Tok::RPar || k == Tok::RSqb || k == Tok::RBrace) {
            --depth;
        } else if (depth == 0 && (k == Tok::Exclamation || k == Tok::NotEqual || k == Tok::Colon)) {
            cut = toks_[i].start;
            break;
        }
    }
    std::string scratch;
    std::string t(translate_newlines(src_.substr(text_start, cut - text_start), scratch));
    if (t.find('#') == std::string::npos) return t;
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '#') {
            out.push_back(t[i]);
            continue;
        }
        while (i < t.size() && t[i] != '\n') ++i;
        if (i < t.size()) out.push_back('\n');
    }
    return out;
}

// The format specifier after ':' in a replacement field, up to (not
// including) its '}'. The lexer hands over every text piece CPython's
// tokenizer cuts there, empty ones included. CPython 3.12 makes each piece
// a Constant of its own, and a specifier of a single empty piece an empty
// one; later versions drop empty pieces and join neighbouring text. Its
// text is decoded with escapes even in a raw f-string, as CPython does;
// the text of a "{y=}" field inside it stays undecoded. It ends with the
// last token it consumed.
Expr Parser::parse_format_spec() {
    std::uint32_t spec_start = start();
    ++pos_;  // :
    std::uint32_t spec_end = last_end();
    std::vector<StrPart> parts;
    for (;;) {
        if (at(Tok::FStringMiddle)) {
            StrPart p;
            LiteralError err;
            if (!decode_fstring_middle(src_, tok(), false, p.text, err)) fail(err.message, err.offset, true);
            p.range = Range{tok().start, middle_end(tok())};
            spec_end = p.range.end;
            parts.push_back(std::move(p));
            ++pos_;
        } else if (at(Tok::LBrace)) {
            DepthGuard g(*this);
            parse_replacement_field(parts);
            spec_end = last_end();
        } else if (at(Tok::RBrace)) {
            break;
        } else {
            fail_in_field("f-string: expecting '}', or format specs");
        }
    }
    std::vector<Expr> vals;
    if (opts_.host_minor_version <= 12) {
        vals.reserve(parts.size());
        for (StrPart& p : parts) {
            if (p.is_expr) vals.push_back(std::move(p.expr));
            else vals.emplace_back(p.range, Constant{ConstantValue::str(text_value(p.text))});
        }
    } else {
        vals = merge_parts(parts);
    }
    if (vals.size() == 1 && vals[0].kind() == ExprKind::Constant && vals[0].as<Constant>().value.text().empty())
        vals.clear();
    return Expr(Range{spec_start, spec_end}, JoinedStr{seq(std::move(vals))});
}

}  // namespace qv::parser::detail
