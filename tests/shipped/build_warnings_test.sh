#!/usr/bin/env bash
# Which warnings of the program's build count as ours: a table of build
# outputs, each with the exit status the check must give.
#   build_warnings_test.sh <scripts/check-build-warnings>
set -u
check="$1"
failures=0

expect() {
  local name="$1" want="$2" log="$3" got
  printf '%s' "$log" | "$check" >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit status $got, wanted $want" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

expect "a clean build" 0 '[1/3] Building CXX object src/CMakeFiles/tolvan_core.dir/util/json.cpp.o
[2/3] Linking CXX static library src/libtolvan_core.a
[3/3] Linking CXX executable src/tolvan-meet
'

expect "a warning in our source" 1 '[1/2] Building CXX object src/CMakeFiles/tolvan_core.dir/util/json.cpp.o
../src/util/json.cpp:12:5: warning: unused variable '"'"'x'"'"' [-Wunused-variable]
[2/2] Linking CXX static library src/libtolvan_core.a
'

# GCC names the library header on the warning line and our file only in the
# "inlined from" lines above it: the step decides.
expect "a warning in a library header, inlined from our code" 1 '[7/9] Building CXX object src/CMakeFiles/tolvan_core.dir/platform/updater/updater.cpp.o
In static member function '"'"'static StagedFile::create(...)'"'"',
    inlined from '"'"'...'"'"' at ../src/platform/updater/updater.cpp:35:43:
/usr/include/c++/12/bits/char_traits.h:431:56: error: '"'"'void* __builtin_memcpy'"'"' accessing 9223372036854775810 or more bytes [-Wrestrict]
/usr/include/c++/12/bits/char_traits.h:431:56: warning: '"'"'void* __builtin_memcpy'"'"' may overlap [-Wrestrict]
[8/9] Linking CXX static library src/libtolvan_core.a
'

expect "whisper.cpp's own warnings" 0 '[28/139] Building CXX object whisper.cpp/ggml/src/CMakeFiles/ggml-cpu.dir/ggml-cpu/repack.cpp.o
In function '"'"'block_q4_0x4 make_block_q4_0x4(block_q4_0*, unsigned int)'"'"',
../.deps/whisper.cpp/ggml/src/ggml-cpu/repack.cpp:2762:19: warning: writing 32 bytes into a region of size 0 [-Wstringop-overflow=]
[29/139] Building CXX object src/CMakeFiles/tolvan_embed_page.dir/__/config/embed/embed_page.cpp.o
'

expect "the build tools of the shell configuration" 1 '[4/139] Building CXX object CMakeFiles/tolvan_make_icons.dir/config/icons/make_icons.cpp.o
../config/icons/make_icons.cpp:40:9: warning: comparison of integer expressions of different signedness [-Wsign-compare]
'

expect "the page's bundler" 1 '[31/139] Bundling the page
▲ [WARNING] Duplicate key "id" in object literal [duplicate-object-key]

    src/screens.js:10:2:
'

expect "our CMake files" 1 'CMake Warning at page/page.cmake:40 (message):
  Bundling the page printed warnings
'

expect "whisper.cpp's CMake files" 0 'CMake Warning at .deps/whisper.cpp/ggml/CMakeLists.txt:100 (message):
  GGML build version fixed at 1 likely due to a shallow clone.
'

expect "settings the build was given but does not know" 1 'CMake Warning:
  Manually-specified variables were not used by the project:

    TOLVAN_NO_SUCH_SETTING
'

if [ ! -x "$check" ]; then echo "FAIL: $check is not executable" >&2; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
