# Deployment settings of the build. They land in one generated header,
# <palomet/Deployment.h>, so that no host, key or salt is a constant in the code.
# Override them at configure time, e.g. -DPALOMET_GOOGLE_API_KEY=...

set(PALOMET_SERVICE_HOST "instantmessaging-pa.googleapis.com" CACHE STRING "Instant-messaging service host")
set(PALOMET_GOOGLE_HOST "instantmessaging-pa.clients6.google.com" CACHE STRING "Google host of the same services")
set(PALOMET_MESSAGES_WEB_HOST "messages.google.com" CACHE STRING "Messages web host")
set(PALOMET_ACCOUNTS_HOST "accounts.google.com" CACHE STRING "Google accounts host of the sign-in sheet")
set(PALOMET_PAIRING_HELP_HOST "support.google.com" CACHE STRING "Pairing-help host")
set(PALOMET_GOOGLE_API_KEY "" CACHE STRING "The web client's API key (39 characters)")
set(PALOMET_ENCRYPTION_KEY_INFO_HEX "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "HKDF salt of Google-account pairing, 32 bytes as 64 hex digits")

string(LENGTH "${PALOMET_ENCRYPTION_KEY_INFO_HEX}" _palomet_salt_len)
if(NOT _palomet_salt_len EQUAL 64 OR NOT PALOMET_ENCRYPTION_KEY_INFO_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "PALOMET_ENCRYPTION_KEY_INFO_HEX must be 64 hexadecimal digits")
endif()

# The push relay that turns this installation's device token into a Web Push endpoint. Both
# empty (the default) means the build has no relay: registration with it is skipped.
set(PALOMET_PUSH_RELAY_URL "" CACHE STRING
    "Push relay base address: an absolute https URL without a trailing slash; empty for none")
set(PALOMET_PUSH_RELAY_SECRET "" CACHE STRING
    "Shared secret sent to the push relay, 64 lower-case hexadecimal digits; empty for none")
if(PALOMET_PUSH_RELAY_URL AND NOT PALOMET_PUSH_RELAY_URL MATCHES "^https://[^/]+.*[^/]$")
  message(FATAL_ERROR "PALOMET_PUSH_RELAY_URL must be an https URL without a trailing slash")
endif()
if(PALOMET_PUSH_RELAY_SECRET AND NOT PALOMET_PUSH_RELAY_SECRET MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "PALOMET_PUSH_RELAY_SECRET must be lower-case hexadecimal digits")
endif()
string(LENGTH "${PALOMET_PUSH_RELAY_SECRET}" _palomet_relay_secret_len)
if(PALOMET_PUSH_RELAY_SECRET AND NOT _palomet_relay_secret_len EQUAL 64)
  message(FATAL_ERROR "PALOMET_PUSH_RELAY_SECRET must be 64 hexadecimal digits")
endif()
if((PALOMET_PUSH_RELAY_URL AND NOT PALOMET_PUSH_RELAY_SECRET) OR
   (PALOMET_PUSH_RELAY_SECRET AND NOT PALOMET_PUSH_RELAY_URL))
  message(FATAL_ERROR "PALOMET_PUSH_RELAY_URL and PALOMET_PUSH_RELAY_SECRET go together")
endif()

# The feedback form's webhook: an https address and the key sent as its "x-api-key" header. Both
# empty (the default) means the build has none: the form says so and sends nothing.
set(PALOMET_FEEDBACK_WEBHOOK_URL "" CACHE STRING
    "Feedback webhook address (https); empty for none")
set(PALOMET_FEEDBACK_API_KEY "" CACHE STRING "Key of the feedback webhook; empty for none")
if(PALOMET_FEEDBACK_WEBHOOK_URL AND NOT PALOMET_FEEDBACK_WEBHOOK_URL MATCHES "^https://[^/]+/")
  message(FATAL_ERROR "PALOMET_FEEDBACK_WEBHOOK_URL must be an https URL with a path")
endif()
if((PALOMET_FEEDBACK_WEBHOOK_URL AND NOT PALOMET_FEEDBACK_API_KEY) OR
   (PALOMET_FEEDBACK_API_KEY AND NOT PALOMET_FEEDBACK_WEBHOOK_URL))
  message(FATAL_ERROR "PALOMET_FEEDBACK_WEBHOOK_URL and PALOMET_FEEDBACK_API_KEY go together")
endif()
if(PALOMET_FEEDBACK_API_KEY MATCHES "[\"\\\n]")
  message(FATAL_ERROR "PALOMET_FEEDBACK_API_KEY must not hold quotes, backslashes or line breaks")
endif()
# The maker's web site behind the settings' credits line; empty: the line is plain text.
set(PALOMET_WEBSITE_URL "https://corvane.com" CACHE STRING "The maker's web site (https)")
if(PALOMET_WEBSITE_URL AND NOT PALOMET_WEBSITE_URL MATCHES "^https://[^/]+")
  message(FATAL_ERROR "PALOMET_WEBSITE_URL must be an https URL")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Deployment.h.in
               ${CMAKE_BINARY_DIR}/generated/palomet/Deployment.h @ONLY)
add_library(palomet_deployment INTERFACE)
target_include_directories(palomet_deployment INTERFACE ${CMAKE_BINARY_DIR}/generated)
