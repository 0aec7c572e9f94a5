// Name and version of the parser component. One constant so that every place
// that reports the backend (parser_backend(), NativeModule, capabilities())
// shows the same text.
#pragma once

#include <string_view>

namespace qv::parser {

inline constexpr std::string_view kParserBackendLabel = "quorvel-native-rd/1";

}  // namespace qv::parser
