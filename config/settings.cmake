# Build settings. The defaults are placeholders under the reserved example domain; a
# release build passes the product's real values with -D.
set(ZELKO_BUNDLE_ID "example.zelko.desktop" CACHE STRING "Bundle identifier: the product domain reversed, then .desktop")
set(ZELKO_API_ENVIRONMENT "Local" CACHE STRING "API environment: Local, Staging or Production")
set_property(CACHE ZELKO_API_ENVIRONMENT PROPERTY STRINGS Local Staging Production)
set(ZELKO_API_HOST_PRODUCTION "api.zelko.example" CACHE STRING "Production API host")
set(ZELKO_API_HOST_STAGING "api.staging.zelko.example" CACHE STRING "Staging API host")
set(ZELKO_WEB_APP_ORIGIN "https://app.zelko.example" CACHE STRING "Origin of the product's web application (Staging and Production)")
# A Local build runs against tools/dev-api, which also plays the website's passkey page; set
# this to the stand-in's address (http://127.0.0.1:8000, or the ZELKO_DEV_API_PORT it is moved
# to) so the browser leg reaches it. Empty keeps ZELKO_WEB_APP_ORIGIN. Ignored by the other
# environments.
set(ZELKO_LOCAL_WEB_APP_ORIGIN "" CACHE STRING "Origin of the web application in a Local build; empty: ZELKO_WEB_APP_ORIGIN")
set(ZELKO_UPLOAD_STORE_PRODUCTION "uploads.zelko.example" CACHE STRING "Production upload store host")
set(ZELKO_UPLOAD_STORE_STAGING "uploads.staging.zelko.example" CACHE STRING "Staging upload store host")
set(ZELKO_UPDATE_MANIFEST_URL "https://updates.zelko.example/desktop/latest.json" CACHE STRING "Update manifest address")
set(ZELKO_UPDATE_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjA4REZCNTQ3NDRDRjU1MgpSV1JTOVV4MFZQdU5zS3hkMlhFVVhwVFhPQWZ2QUduRVpYTGdmZkw0U3ltN0JGL0hlSEFUQkRWcgo="
    CACHE STRING "Update signing key: base64 of a minisign public-key file")
set(ZELKO_APP_ICON "${CMAKE_CURRENT_LIST_DIR}/icon.png" CACHE FILEPATH "512 x 512 RGBA application icon; empty builds without one")

if(NOT ZELKO_API_ENVIRONMENT MATCHES "^(Local|Staging|Production)$")
  message(FATAL_ERROR "ZELKO_API_ENVIRONMENT must be Local, Staging or Production")
endif()

# Chosen here rather than by a default of ZELKO_WEB_APP_ORIGIN, so a cache first made for a
# Local build cannot carry the loopback origin into a Staging or Production one.
if(ZELKO_API_ENVIRONMENT STREQUAL "Local" AND NOT ZELKO_LOCAL_WEB_APP_ORIGIN STREQUAL "")
  set(ZELKO_BUILD_WEB_APP_ORIGIN "${ZELKO_LOCAL_WEB_APP_ORIGIN}")
else()
  set(ZELKO_BUILD_WEB_APP_ORIGIN "${ZELKO_WEB_APP_ORIGIN}")
endif()

# For config/settings.hpp.in, which needs C++ spelling of the switch.
if(ZELKO_AUTOMATION)
  set(ZELKO_AUTOMATION_CXX true)
else()
  set(ZELKO_AUTOMATION_CXX false)
endif()
