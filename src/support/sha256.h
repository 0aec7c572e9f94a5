// SHA-256 (FIPS 180-4) of a byte string, computed in plain C++ so that
// callers holding the interpreter lock never have to let it go to hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::hash {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes) noexcept;

// The same digest computed without the processor's SHA extensions, which
// sha256 uses where the processor has them (for tests of both paths).
Sha256Digest sha256_portable(std::string_view bytes) noexcept;

// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace qv::hash
