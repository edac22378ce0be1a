# Embeds the account service configuration into the executable. The file
# src/config/api.json holds the deployment value; -DVESK_API_URL=... replaces it.
# The configure step fails unless the result holds a non-empty https "apiUrl".

set(_vesk_api_source "${PROJECT_SOURCE_DIR}/src/config/api.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vesk_api_source}")

if(VESK_API_URL)
  string(REPLACE "\\" "\\\\" _vesk_api_escaped "${VESK_API_URL}")
  string(REPLACE "\"" "\\\"" _vesk_api_escaped "${_vesk_api_escaped}")
  set(VESK_API_JSON "{\n  \"apiUrl\": \"${_vesk_api_escaped}\"\n}\n")
else()
  file(READ "${_vesk_api_source}" VESK_API_JSON)
endif()

string(JSON _vesk_api_url ERROR_VARIABLE _vesk_api_error GET "${VESK_API_JSON}" apiUrl)
if(_vesk_api_error)
  message(FATAL_ERROR "src/config/api.json must contain a valid apiUrl: ${_vesk_api_error}")
endif()
string(JSON _vesk_api_type TYPE "${VESK_API_JSON}" apiUrl)
string(STRIP "${_vesk_api_url}" _vesk_api_url)
if(NOT _vesk_api_type STREQUAL "STRING" OR NOT _vesk_api_url MATCHES "^https://[^/?#]+")
  message(FATAL_ERROR "src/config/api.json apiUrl must be a non-empty https URL, got '${_vesk_api_url}'")
endif()

set(VESK_API_JSON_CPP "${PROJECT_BINARY_DIR}/generated/api_json.cpp")
configure_file("${PROJECT_SOURCE_DIR}/cmake/api_json.cpp.in" "${VESK_API_JSON_CPP}" @ONLY)
