// Profiling driver for the parser and template extraction without Python:
// reads every file named on standard input into memory, then times, over the
// whole set, the lexer alone, the parse (lexing included) and the freeing of
// the trees, or the phases of taking each file as a template (marker
// placement, inventory, key, package), as the best of N passes. Meant to run
// under `perf record`:
//
//   cmake -S . -B build/profile -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_NATIVE_PROGRAMS=ON
//   cmake --build build/profile --target parse_profile
//   find /usr/lib/python3.12 -name '*.py' | build/profile/parse_profile 5 [lex|parse|all|template]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/inventory.h"
#include "extract/validate.h"
#include "ir/ir.h"
#include "package/build.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "support/sha256.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int passes = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string what = argc > 2 ? argv[2] : "all";
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (std::string path; std::getline(std::cin, path);) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        qv::parser::ParseOutcome probe = qv::parser::parse_module_ir(text, {});
        if (!probe.ok) continue;
        bytes += text.size();
        texts.push_back(std::move(text));
    }
    std::printf("%zu files, %.1f MB\n", texts.size(), bytes / 1e6);
    if (what == "template") {
        // Each phase timed over all files; the parse is redone per phase.
        double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
        const char* names[5] = {"parse", "placement", "inventory", "key", "package"};
        for (int p = 0; p < passes; ++p) {
            double spent[5] = {};
            std::size_t refused = 0;
            for (const std::string& t : texts) try {
                auto t0 = std::chrono::steady_clock::now();
                qv::parser::ParseOutcome parsed = qv::parser::parse_module_ir(t, {});
                spent[0] += seconds_since(t0);
                t0 = std::chrono::steady_clock::now();
                qv::extract::check_marker_placement(parsed.module, t);
                spent[1] += seconds_since(t0);
                t0 = std::chrono::steady_clock::now();
                auto records = qv::extract::extract_template_inventory(parsed.module, t, 1);
                spent[2] += seconds_since(t0);
                t0 = std::chrono::steady_clock::now();
                std::string key = qv::hash::sha256_hex(t);
                spent[3] += seconds_since(t0);
                t0 = std::chrono::steady_clock::now();
                qv::package::Package package =
                    qv::package::extract_package({parsed.module, records, "signature", key, "summary", 1});
                spent[4] += seconds_since(t0);
            } catch (const std::exception&) {
                ++refused;  // a marker rule refused the template
            }
            if (p == 0 && refused) std::printf("%zu templates refused by marker rules\n", refused);
            for (int k = 0; k < 5; ++k) best[k] = std::min(best[k], spent[k]);
        }
        for (int k = 0; k < 5; ++k) std::printf("%s %.3f s  ", names[k], best[k]);
        std::printf("\n");
        return 0;
    }
    double best_lex = 1e9, best_parse = 1e9, best_free = 1e9;
    for (int p = 0; p < passes; ++p) {
        if (what == "lex" || what == "all") {
            auto t0 = std::chrono::steady_clock::now();
            std::size_t n = 0;
            for (const std::string& t : texts) n += qv::parser::lex(t).tokens.size();
            best_lex = std::min(best_lex, seconds_since(t0));
            if (n == 0) std::puts("");
        }
        if (what == "parse" || what == "all") {
            std::vector<qv::parser::ParseOutcome> trees;
            trees.reserve(texts.size());
            auto t0 = std::chrono::steady_clock::now();
            for (const std::string& t : texts) trees.push_back(qv::parser::parse_module_ir(t, {}));
            best_parse = std::min(best_parse, seconds_since(t0));
            t0 = std::chrono::steady_clock::now();
            trees.clear();
            best_free = std::min(best_free, seconds_since(t0));
        }
    }
    std::printf("lex %.3f s  parse %.3f s (%.1f MB/s)  free %.3f s\n", best_lex, best_parse, bytes / best_parse / 1e6,
                best_free);
}
