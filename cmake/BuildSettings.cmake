# Settings of the build: every address, identifier and key the program is built
# with. The defaults are placeholders under the reserved .example domain.
set(TOLVAN_APP_IDENTIFIER "com.tolvan.meet" CACHE STRING "Application identifier (reverse DNS)")
set(TOLVAN_IDENTITY_BASE_URL "https://id.tolvan.example" CACHE STRING "Identity service base address")
set(TOLVAN_MEETINGS_BASE_URL "https://meet.corvath.example" CACHE STRING "Meeting service base address")
set(TOLVAN_MEETINGS_SECOND_HOST "corvath-meet.example" CACHE STRING "Second host name of Corvath Meet links")
set(TOLVAN_CALENDAR_BASE_URL "https://corvath.tolvan.example" CACHE STRING "Assistant (calendar) service base address")
set(TOLVAN_MODEL_BASE_URL "https://models.whisper.example/ggml/resolve/main/" CACHE STRING "Model repository folder address, ending in /")
set(TOLVAN_MODEL_SHA256_TINY_EN "" CACHE STRING "SHA-256 of ggml-tiny.en.bin")
set(TOLVAN_MODEL_SHA256_BASE_EN "" CACHE STRING "SHA-256 of ggml-base.en.bin")
set(TOLVAN_MODEL_SHA256_SMALL_EN "" CACHE STRING "SHA-256 of ggml-small.en.bin")
set(TOLVAN_MODEL_SHA256_MEDIUM_EN "" CACHE STRING "SHA-256 of ggml-medium.en.bin")
set(TOLVAN_MODEL_SHA256_LARGE_V3_TURBO "" CACHE STRING "SHA-256 of ggml-large-v3-turbo.bin")
set(TOLVAN_UPDATER_ENDPOINT "https://releases.tolvan.example/meet/latest.json" CACHE STRING "Updater release manifest address")
set(TOLVAN_UPDATER_PUBKEY "" CACHE STRING "Updater minisign public key (base64 text of the key file)")
set(TOLVAN_INSTALLED_PATH "" CACHE STRING "Path of the installed program (empty: the running executable at start)")

set(TOLVAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${TOLVAN_GENERATED_DIR}/tolvan/build_settings.h @ONLY)
