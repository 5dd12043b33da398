# Settings compiled into the program and the page. Both sides are generated
# from these cache variables, so they can never disagree.
#   TOVARIN_PROFILE=dev      points everything at the local stub service
#   TOVARIN_PROFILE=release  the production origins
set(TOVARIN_PROFILE "dev" CACHE STRING "dev or release")
set_property(CACHE TOVARIN_PROFILE PROPERTY STRINGS dev release)

set(TOVARIN_DEV_PORT 47811 CACHE STRING "Loopback port of the stub service in the dev profile")
if(TOVARIN_PROFILE STREQUAL "dev")
  # A development build also reads TOVARIN_DEV_SERVICE_PORT at start (see
  # src/net/service_origins.h); a release build has no such code.
  set(TOVARIN_DEV_BUILD 1)
  set(default_service "http://127.0.0.1:${TOVARIN_DEV_PORT}")
  set(default_auth "http://127.0.0.1:${TOVARIN_DEV_PORT}")
else()
  set(TOVARIN_DEV_BUILD 0)
  set(default_service "https://app.tovarin.example")
  set(default_auth "https://auth.tovarin.example")
endif()

set(TOVARIN_SERVICE_BASE_URL "${default_service}" CACHE STRING "Service base URL (the page's APP_ORIGIN)")
set(TOVARIN_AUTH_URL "${default_auth}" CACHE STRING "Hosted authentication project URL")
set(TOVARIN_AUTH_PUBLIC_KEY
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ0b3ZhcmluIiwicmVmIjoidG92YXJpbiIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1MDAwMDAwLCJleHAiOjIwODAwMDAwMDAsInBhZCI6ImFhYWFhIn0.dG92YXJpbi1wdWJsaWMtYW5vbi1rZXktc2lnbmF0dXJ"
  CACHE STRING "Public (anonymous) key of the authentication project")
set(TOVARIN_ALIAS_HOST_1 "tovarin.example" CACHE STRING "First alias host of the web app")
set(TOVARIN_ALIAS_HOST_2 "www.tovarin.example" CACHE STRING "Second alias host of the web app")
set(TOVARIN_APP_IDENTIFIER "app.tovarin.desktop" CACHE STRING "Application identifier")
# Linux has no per-application privacy decisions to reset; a distribution that
# has such a tool can name it here (called as: TOOL reset SERVICE IDENTIFIER).
set(TOVARIN_PERMISSION_RESET_TOOL "" CACHE STRING "Permission reset tool (empty: none)")
if(TOVARIN_PERMISSION_RESET_TOOL STREQUAL "")
  set(TOVARIN_CAN_RESET_PERMISSIONS false)
else()
  set(TOVARIN_CAN_RESET_PERMISSIONS true)
endif()
set(TOVARIN_FAVICON_SERVICE "https://icons.tovarin.example/favicon" CACHE STRING "Favicon service address")

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/ui/lib)
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.h.in ${CMAKE_BINARY_DIR}/generated/tovarin_settings.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.js.in ${CMAKE_BINARY_DIR}/generated/ui/lib/settings.js @ONLY)
