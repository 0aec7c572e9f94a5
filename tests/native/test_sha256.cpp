// SHA-256 against known digests, and the accelerated path (where the
// processor has SHA extensions) against the portable one on every length
// around the block boundaries and on a long text.
#include <cstdio>
#include <string>

#include "support/sha256.h"

#include "check.h"

namespace {

using check::expect;
using check::failures;

}  // namespace

int main() {
    using namespace qv::hash;
    expect(sha256_hex("") == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty text");
    expect(sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "abc");
    expect(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") ==
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
           "two blocks");
    std::string text;
    for (int n = 0; n < 300; ++n) {
        expect(sha256(text) == sha256_portable(text), "both paths agree");
        text.push_back(static_cast<char>(n * 37 + 11));
    }
    std::string long_text(1 << 20, 'q');
    for (std::size_t i = 0; i < long_text.size(); i += 97) long_text[i] = static_cast<char>(i);
    expect(sha256(long_text) == sha256_portable(long_text), "both paths agree on a long text");
    return check::finish();
}
