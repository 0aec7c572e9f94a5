// Stress driver for the parser without Python: parses every file named on
// standard input, then seeded mutations of it (byte ranges deleted, doubled
// or replaced, deep nesting appended), counting and copying every tree it
// gets. Built with the address and undefined-behaviour sanitizers by
// `make sanitize`; any memory fault or undefined behaviour aborts the run.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ir/ir.h"
#include "parser/parse.h"

namespace {

std::uint64_t parsed = 0, accepted = 0;

void exercise(const std::string& text) {
    qv::parser::ParseOptions options;
    qv::parser::ParseOutcome outcome = qv::parser::parse_module_ir(text, options);
    ++parsed;
    if (!outcome.ok) {
        if (outcome.error.offset > text.size()) {
            std::fprintf(stderr, "error offset %u beyond a source of %zu bytes\n", outcome.error.offset, text.size());
            std::abort();
        }
        return;
    }
    ++accepted;
    qv::ir::NodeCounts counts = qv::ir::count_nodes(outcome.module);
    qv::ir::Module copy = qv::ir::clone(outcome.module);
    if (qv::ir::count_nodes(copy).total() != counts.total()) {
        std::fprintf(stderr, "a copied tree counts differently\n");
        std::abort();
    }
}

std::string mutate(const std::string& text, std::mt19937_64& rng) {
    if (text.empty()) return "(";
    std::string out = text;
    std::uniform_int_distribution<std::size_t> pos(0, out.size() - 1);
    std::size_t at = pos(rng);
    std::size_t len = std::min<std::size_t>(1 + rng() % 12, out.size() - at);
    switch (rng() % 5) {
        case 0: out.erase(at, len); break;
        case 1: out.insert(at, out.substr(at, len)); break;
        case 2: {
            static const char kBytes[] = "()[]{}:,;=.\\'\"#\t\n\r\f x0_fb{}!@*\xc3\xa9";
            out[at] = kBytes[rng() % (sizeof kBytes - 1)];
            break;
        }
        case 3: out.insert(at, std::string(1 + rng() % 300, "([{-~"[rng() % 5])); break;
        default: out.insert(at, out.substr(pos(rng), len)); break;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int mutations = argc > 1 ? std::atoi(argv[1]) : 20;
    std::mt19937_64 rng(12345);
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        exercise(text);
        for (int k = 0; k < mutations; ++k) exercise(mutate(text, rng));
    }
    for (const char* seed : {"(", "[", "{", "-", "not ", "lambda:", "f'{", "await ", "*"}) {
        std::string deep;
        for (int k = 0; k < 100000; ++k) deep += seed;
        exercise(deep);
    }
    std::printf("parsed %llu sources, %llu accepted\n", static_cast<unsigned long long>(parsed),
                static_cast<unsigned long long>(accepted));
    return 0;
}
