# Writes the bridge script into a C++ source as a byte array:
#   cmake -DINPUT=bridge.js -DOUTPUT=bridge_js.cpp -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from bridge.js by embed.cmake; do not edit.\n"
  "#include \"shell/gtk/bridge_script.hpp\"\n\n"
  "namespace vesk::shell::gtk {\n"
  "namespace {\n"
  "constexpr char kBridge[${size} + 1] = {${bytes} '\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view bridge_script() { return {kBridge, ${size}}; }\n\n"
  "}  // namespace vesk::shell::gtk\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
