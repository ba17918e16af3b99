# Build settings. The defaults are placeholders under the reserved example domain; a
# release build passes the product's real values with -D.
set(ZELKO_BUNDLE_ID "example.zelko.desktop" CACHE STRING "Bundle identifier: the product domain reversed, then .desktop")
set(ZELKO_API_ENVIRONMENT "Local" CACHE STRING "API environment: Local, Staging or Production")
set_property(CACHE ZELKO_API_ENVIRONMENT PROPERTY STRINGS Local Staging Production)
set(ZELKO_API_HOST_PRODUCTION "api.zelko.example" CACHE STRING "Production API host")
set(ZELKO_API_HOST_STAGING "api.staging.zelko.example" CACHE STRING "Staging API host")
set(ZELKO_WEB_APP_ORIGIN "https://app.zelko.example" CACHE STRING "Origin of the product's web application")
set(ZELKO_UPLOAD_STORE_PRODUCTION "uploads.zelko.example" CACHE STRING "Production upload store host")
set(ZELKO_UPLOAD_STORE_STAGING "uploads.staging.zelko.example" CACHE STRING "Staging upload store host")
set(ZELKO_UPDATE_MANIFEST_URL "https://updates.zelko.example/desktop/latest.json" CACHE STRING "Update manifest address")
set(ZELKO_UPDATE_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjA4REZCNTQ3NDRDRjU1MgpSV1JTOVV4MFZQdU5zS3hkMlhFVVhwVFhPQWZ2QUduRVpYTGdmZkw0U3ltN0JGL0hlSEFUQkRWcgo="
    CACHE STRING "Update signing key: base64 of a minisign public-key file")
set(ZELKO_APP_ICON "${CMAKE_CURRENT_LIST_DIR}/icon.png" CACHE FILEPATH "512 x 512 RGBA application icon; empty builds without one")

if(NOT ZELKO_API_ENVIRONMENT MATCHES "^(Local|Staging|Production)$")
  message(FATAL_ERROR "ZELKO_API_ENVIRONMENT must be Local, Staging or Production")
endif()
