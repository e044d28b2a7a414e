# Deployment settings of the build. They land in one generated header,
# <palomet/Deployment.h>, so that no host, key or salt is a constant in the code.
# Override them at configure time, e.g. -DPALOMET_GOOGLE_API_KEY=...

set(PALOMET_SERVICE_HOST "instantmessaging-pa.googleapis.com" CACHE STRING "Instant-messaging service host")
set(PALOMET_GOOGLE_HOST "instantmessaging-pa.clients6.google.com" CACHE STRING "Google host of the same services")
set(PALOMET_MESSAGES_WEB_HOST "messages.google.com" CACHE STRING "Messages web host")
set(PALOMET_PAIRING_HELP_HOST "support.google.com" CACHE STRING "Pairing-help host")
set(PALOMET_GOOGLE_API_KEY "" CACHE STRING "The web client's API key (39 characters)")
set(PALOMET_ENCRYPTION_KEY_INFO_HEX "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "HKDF salt of Google-account pairing, 32 bytes as 64 hex digits")

string(LENGTH "${PALOMET_ENCRYPTION_KEY_INFO_HEX}" _palomet_salt_len)
if(NOT _palomet_salt_len EQUAL 64 OR NOT PALOMET_ENCRYPTION_KEY_INFO_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "PALOMET_ENCRYPTION_KEY_INFO_HEX must be 64 hexadecimal digits")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Deployment.h.in
               ${CMAKE_BINARY_DIR}/generated/palomet/Deployment.h @ONLY)
add_library(palomet_deployment INTERFACE)
target_include_directories(palomet_deployment INTERFACE ${CMAKE_BINARY_DIR}/generated)
