# Settings of the build: every address, identifier and key the program is built
# with. The maker's own services default to placeholders under the reserved
# .example domain; the model repository defaults to the public one of
# whisper.cpp, whose published digests follow.
set(TOLVAN_APP_IDENTIFIER "com.tolvan.meet" CACHE STRING "Application identifier (reverse DNS)")
set(TOLVAN_IDENTITY_BASE_URL "https://id.tolvan.example" CACHE STRING "Identity service base address")
set(TOLVAN_MEETINGS_BASE_URL "https://meet.corvath.example" CACHE STRING "Meeting service base address")
set(TOLVAN_MEETINGS_SECOND_HOST "corvath-meet.example" CACHE STRING "Second host name of Corvath Meet links")
set(TOLVAN_CALENDAR_BASE_URL "https://corvath.tolvan.example" CACHE STRING "Assistant (calendar) service base address")
set(TOLVAN_MODEL_BASE_URL "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" CACHE STRING "Model repository folder address, ending in /")
# A build folder configured while the default was a placeholder host still
# holds it, and private mode could never fetch its model: it takes the default.
if(TOLVAN_MODEL_BASE_URL STREQUAL "https://models.whisper.example/ggml/resolve/main/")
  set(TOLVAN_MODEL_BASE_URL "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" CACHE STRING
      "Model repository folder address, ending in /" FORCE)
endif()
set(TOLVAN_MODEL_SHA1_TINY_EN "c78c86eb1a8faa21b369bcd33207cc90d64ae9df" CACHE STRING "SHA-1 of ggml-tiny.en.bin as published by the model repository")
set(TOLVAN_MODEL_SHA1_BASE_EN "137c40403d78fd54d454da0f9bd998f78703390c" CACHE STRING "SHA-1 of ggml-base.en.bin as published by the model repository")
set(TOLVAN_MODEL_SHA1_SMALL_EN "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022" CACHE STRING "SHA-1 of ggml-small.en.bin as published by the model repository")
set(TOLVAN_MODEL_SHA1_MEDIUM_EN "8c30f0e44ce9560643ebd10bbe50cd20eafd3723" CACHE STRING "SHA-1 of ggml-medium.en.bin as published by the model repository")
set(TOLVAN_MODEL_SHA1_LARGE_V3_TURBO "4af2b29d7ec73d781377bfd1758ca957a807e941" CACHE STRING "SHA-1 of ggml-large-v3-turbo.bin as published by the model repository")
set(TOLVAN_UPDATER_ENDPOINT "https://releases.tolvan.example/meet/latest.json" CACHE STRING "Updater release manifest address")
set(TOLVAN_UPDATER_PUBKEY "" CACHE STRING "Updater minisign public key (base64 text of the key file)")
set(TOLVAN_INSTALLED_PATH "" CACHE STRING "Path of the installed program (empty: the running executable at start)")
set(TOLVAN_UPDATER_MAX_DOWNLOAD_BYTES "536870912" CACHE STRING "Largest release the updater downloads, in bytes (default 512 MiB)")
if(NOT TOLVAN_UPDATER_MAX_DOWNLOAD_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TOLVAN_UPDATER_MAX_DOWNLOAD_BYTES must be a whole number of bytes, not '${TOLVAN_UPDATER_MAX_DOWNLOAD_BYTES}'")
endif()

set(TOLVAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${TOLVAN_GENERATED_DIR}/tolvan/build_settings.h @ONLY)
